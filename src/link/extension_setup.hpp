// Where the editor extension comes from and where it is installed: the
// download server's two documents, the temporary package and unpack folder,
// and the user's CEP extensions folder.
#pragma once

#include "archive/zip_reader.hpp"
#include "link/package_unpack.hpp"
#include "platform/process_list.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vellara::link {

inline constexpr std::string_view package_file_name = "cep-plugin.zxp";  // also the temporary package's name
inline constexpr std::string_view extension_folder_name = "cep-plugin";  // the installed folder's name

// Points an install reports as it passes them.
enum class InstallStep {
    entry_unpacked,  // one more entry of the package lies in the unpack folder
    staged,          // the new copy lies complete in its staging folder, not yet in place
};

// Everything the installer and the version check depend on, so tests can
// point them at their own server, folders and process list.
struct ExtensionSetup {
    std::string server_url;            // base address of the download server, no trailing "/"
    std::filesystem::path temp_dir;    // holds the temporary package and unpack folder; private to the user
    std::filesystem::path users_root;  // the users' home folders, found by USERNAME
    platform::ProcessLister list_processes;
    std::function<void(std::string_view line)> print;  // standard output in the program
    // The package download gives up when less than 1 KiB a second arrives
    // for this long: a stalled server must not hold the windows, which wait
    // for the command, for the download's whole time limit.
    std::chrono::milliseconds stall_time{std::chrono::seconds(30)};
    // What the package may unpack to.
    archive::ZipLimits unpack_limits = extension_package_limits;
    // Told at each step of an install; tests stop an install there.
    std::function<void(InstallStep step)> on_step;
};

// server_url + "/ps/cep-plugin.zxp" and server_url + "/ps/zxp_updater.json".
std::string package_url(std::string_view server_url);
std::string version_file_url(std::string_view server_url);

// The value of USERNAME. Errors: "environment variable not found", or
// "environment variable was not valid unicode: <quoted value>".
std::expected<std::string, std::string> user_name_from_env();

// <users root>/<user>/AppData/Roaming/Adobe/CEP/extensions
std::filesystem::path extensions_folder(const std::filesystem::path& users_root, std::string_view user);

// The installed extension's manifest: <extensions>/cep-plugin/CSXS/manifest.xml
std::filesystem::path manifest_path(const std::filesystem::path& extensions);

}  // namespace vellara::link
