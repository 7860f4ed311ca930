/*
 * Puts together the addresses and paths that the installer and the version check share, by joining
 * text alone; nothing here touches the network or the disk. Only the user name can fail, so
 * callers look it up first and build the folder from it.
 */
#include "link/extension_setup.hpp"

#include "json/utf8.hpp"
#include "link/exe_dir.hpp"

#include <cstdlib>

namespace vellara::link {

// Plain joining: a base that ends in "/" would give "//ps/".
std::string package_url(std::string_view server_url) { return std::string(server_url) + "/ps/cep-plugin.zxp"; }

std::string version_file_url(std::string_view server_url) { return std::string(server_url) + "/ps/zxp_updater.json"; }

std::expected<std::string, std::string> user_name_from_env() {
    const char* value = std::getenv("USERNAME");
    if (value == nullptr) {
        return std::unexpected(std::string("environment variable not found"));
    }
    // Copied at once, because a later change to the environment may overwrite the text getenv
    // points to.
    std::string name(value);
    if (!json::is_valid_utf8(name)) {
        return std::unexpected("environment variable was not valid unicode: " + quoted_literal(name));
    }
    return name;
}

std::filesystem::path extensions_folder(const std::filesystem::path& users_root, std::string_view user) {
    return users_root / std::string(user) / "AppData" / "Roaming" / "Adobe" / "CEP" / "extensions";
}

std::filesystem::path manifest_path(const std::filesystem::path& extensions) {
    return extensions / std::string(extension_folder_name) / "CSXS" / "manifest.xml";
}

}  // namespace vellara::link
