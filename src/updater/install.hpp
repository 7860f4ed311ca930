// The update installation: download the package, verify its signature,
// unpack it into a new temporary folder and start its installer.
#pragma once

#include "updater/check.hpp"
#include "updater/settings.hpp"
#include "updater/work_folder.hpp"

#include <array>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vellara::updater {

// The options an installer is started with: passive mode (it shows its
// progress and asks nothing) and restart (it starts the program again when
// it is done).
inline constexpr std::array<std::string_view, 2> passive_options = {"/P", "/R"};

struct PreparedInstaller {
    std::filesystem::path folder;      // the new folder the package was unpacked into
    std::filesystem::path installer;   // the package's installer, inside `folder`
    std::shared_ptr<WorkFolder> work;  // holds the folder's lock while this lives
};

// Downloads the entry's package with "Accept: application/octet-stream"
// into a new folder under `settings.work_root`, checks its signature with
// the settings' public key and only then unpacks it there and finds the
// installer. A download that stalls (see `Settings::package_stall_time`)
// fails as any failed download. On any failure the folder is removed again: a package whose
// signature does not verify leaves nothing behind, and nothing of it is
// unpacked. Work folders of installations that have ended are removed
// first. Error: the reason.
std::expected<PreparedInstaller, std::string> prepare_installer(const Settings& settings, const PlatformEntry& entry);

// Prepares the package and starts its installer, detached, with the
// passive options; the installer holds the work folder's lock until it
// ends, and a later check removes the folder then. The caller ends the
// program afterwards, so the installer can replace it. Error: the reason;
// nothing was started.
std::expected<PreparedInstaller, std::string> install_update(const Settings& settings, const Offer& offer);

}  // namespace vellara::updater
