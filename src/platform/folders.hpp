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

// The program's own temporary folder, which no other user can enter: the
// single-instance lock and the extension's temporary package live there.
// It is "vellara-<uid>" in $TMPDIR when that is set (so a test, or a user,
// can move it), else "vellara" in $XDG_RUNTIME_DIR (the user's runtime
// folder), else "vellara-<uid>" in /tmp. It is created with mode 0700 when
// missing; an existing one must be a real folder (no link), owned by this
// user and closed to everyone else, because in a shared folder another user
// could have made it first to watch or swap what the program puts there.
// Error: the system's error text (e.g. $TMPDIR does not exist), or why the
// folder is not private.
std::expected<std::filesystem::path, std::string> private_temp_dir();

// The program's data folder: $XDG_DATA_HOME (else ~/.local/share) joined
// with the application identifier.
std::filesystem::path app_data_dir(std::string_view identifier);

// The user's profile folder: $HOME.
std::filesystem::path profile_dir();

// The user's Downloads folder as the desktop names it (XDG_DOWNLOAD_DIR in
// $XDG_CONFIG_HOME/user-dirs.dirs, else ~/.config/user-dirs.dirs), else
// ~/Downloads.
std::filesystem::path download_dir();

// Full path of the running executable.
std::expected<std::filesystem::path, std::string> exe_path();

}  // namespace vellara::platform
