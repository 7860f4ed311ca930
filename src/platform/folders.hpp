// Folders the program works in. Each one can be redirected by the
// environment, so tests never write outside their own temporary folders.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vellara::platform {

// The system temp folder: $TMPDIR, else /tmp.
std::filesystem::path temp_dir();

// The program's data folder: $XDG_DATA_HOME (else ~/.local/share) joined
// with the application identifier.
std::filesystem::path app_data_dir(std::string_view identifier);

// The user's profile folder: $HOME.
std::filesystem::path profile_dir();

// The user's Downloads folder: $XDG_DOWNLOAD_DIR, else ~/Downloads.
std::filesystem::path download_dir();

// Full path of the running executable.
std::expected<std::filesystem::path, std::string> exe_path();

}  // namespace vellara::platform
