#include "platform/folders.hpp"

#include "platform/os_error.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace vellara::platform {
namespace {

std::filesystem::path env_path(const char* name) {
    const char* value = std::getenv(name);
    return (value != nullptr && *value != '\0') ? std::filesystem::path(value) : std::filesystem::path();
}

}  // namespace

std::filesystem::path temp_dir() {
    auto dir = env_path("TMPDIR");
    return dir.empty() ? std::filesystem::path("/tmp") : dir;
}

std::filesystem::path profile_dir() {
    auto dir = env_path("HOME");
    return dir.empty() ? std::filesystem::path("/") : dir;
}

std::filesystem::path app_data_dir(std::string_view identifier) {
    auto base = env_path("XDG_DATA_HOME");
    if (base.empty()) {
        base = profile_dir() / ".local" / "share";
    }
    return base / std::string(identifier);
}

std::filesystem::path download_dir() {
    auto dir = env_path("XDG_DOWNLOAD_DIR");
    return dir.empty() ? profile_dir() / "Downloads" : dir;
}

std::expected<std::filesystem::path, std::string> exe_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::unexpected(os_error_text(error.value()));
    }
    return path;
}

}  // namespace vellara::platform
