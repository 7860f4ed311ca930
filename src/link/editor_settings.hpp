// `set_config_warn`: makes sure every known editor version's PSUserConfig.txt
// holds the line "WarnRunningScripts 0", so the editor runs the program's
// scripts without asking first. Each version is handled on its own and
// reported in printed lines; the command as a whole never fails.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vellara::link {

// The editor versions, in the order they are handled.
inline constexpr std::array<std::string_view, 9> editor_version_labels = {
    "Beta", "CS6", "CC 2018", "CC 2019", "2020", "2021", "2022", "2023", "2024",
};

// "<profile>/AppData/Roaming/Adobe/Adobe Photoshop <v>/Adobe Photoshop <v>
// Settings/PSUserConfig.txt".
std::filesystem::path editor_settings_path(const std::filesystem::path& profile, std::string_view label);

using PrintLine = std::function<void(std::string_view line)>;

// Handles every label under the profile folder; replies "success". A settings
// folder is never created: a version that is not installed gets an error line.
std::string set_config_warn(const std::filesystem::path& profile, const PrintLine& print);

}  // namespace vellara::link
