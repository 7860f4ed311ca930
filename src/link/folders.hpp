// Bodies of the small folder commands: `open_folder`, `get_app_path`,
// `get_install_path` and `set_info_path`.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace vellara::link {

// Opens the path with the desktop's file manager (xdg-open, the path as its
// one argument) and waits until xdg-open has ended. "200", or the system's
// error text when it cannot be started or waited for.
std::expected<std::string, std::string> open_folder(const std::string& folderpath);

// The folder two levels above the executable: its folder's parent.
// "Failed to get parent directory" when either level is missing (an
// executable directly in "/"); "Invalid path" when the result is not UTF-8.
std::expected<std::string, std::string> install_folder_of(const std::filesystem::path& exe);

// `install_folder_of` the running executable, printing "exe_path:" and
// "target_dir:" lines (each path as a quoted literal) on standard output.
std::expected<std::string, std::string> get_app_path();

// The same, printing nothing.
std::expected<std::string, std::string> get_install_path();

// Writes `content` whole into "<folder>/path.txt" (created, or emptied when
// it exists; no line end added). "200", or the system's error text.
std::expected<std::string, std::string> write_info_file(const std::filesystem::path& folder,
                                                        const std::string& content);

// `write_info_file` in the executable's folder (`exe_dir` prints its line).
std::expected<std::string, std::string> set_info_path(const std::string& content);

}  // namespace vellara::link
