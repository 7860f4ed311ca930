// What the updater works with: the endpoint, the running version, the
// trusted public key and the folder it unpacks into. The program uses the
// compiled-in settings; tests give their own.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

namespace vellara::updater {

struct Settings {
    // The release description's address; may hold "{{current_version}}",
    // "{{target}}" and "{{arch}}".
    std::string endpoint;
    std::string current_version;
    // Base64 of the minisign public-key file (152 characters for a key file
    // with minisign's own comment).
    std::string public_key;
    // Each installation unpacks into a new folder made here.
    std::filesystem::path work_root;
    std::chrono::milliseconds description_timeout{std::chrono::seconds(30)};
    std::chrono::milliseconds package_timeout{std::chrono::minutes(15)};
    // The package download gives up when less than 1 KiB a second arrives
    // for this long, as the extension download does: the update dialog
    // cannot be dismissed, so a stalled server must not hold it for the
    // whole time limit.
    std::chrono::milliseconds package_stall_time{std::chrono::seconds(30)};
};

// The download server's description address, the program's version and
// public key as built, the system temp folder. Error: the build carries no
// updater settings.
std::expected<Settings, std::string> compiled_settings();

}  // namespace vellara::updater
