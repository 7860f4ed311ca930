/*
 * Names the platform for the updater and builds the address of the release description from those
 * names and the running version. The architecture is chosen by the preprocessor, so it is that of
 * the build: a 32-bit x86 build on a 64-bit system still reports i686.
 */
#include "updater/endpoint.hpp"

namespace vellara::updater {
namespace {

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
    std::size_t from = 0;
    while ((from = text.find(placeholder, from)) != std::string::npos) {
        text.replace(from, placeholder.size(), value);
        from += value.size();  // a value holding a placeholder is not expanded again
    }
}

}  // namespace

std::string_view target_os() { return "linux"; }

std::string_view target_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "i686";
#elif defined(__arm__)
    return "armv7";
#else
    return "unknown";
#endif
}

std::string target_key() { return std::string(target_os()) + "-" + std::string(target_arch()); }

std::string endpoint_address(std::string_view download_server_url) {
    // description_path starts with "/", so all trailing slashes go first; a base ending in "//"
    // still gives a single one at the join.
    while (download_server_url.ends_with('/')) {
        download_server_url.remove_suffix(1);
    }
    return std::string(download_server_url) + std::string(description_path);
}

std::string fill_placeholders(std::string_view address, std::string_view current_version, std::string_view target,
                              std::string_view arch) {
    // Works on a copy; an address without placeholders comes back unchanged.
    std::string filled(address);
    replace_all(filled, "{{current_version}}", current_version);
    replace_all(filled, "{{target}}", target);
    replace_all(filled, "{{arch}}", arch);
    return filled;
}

}  // namespace vellara::updater
