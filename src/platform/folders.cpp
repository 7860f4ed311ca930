/*
 * Works out folder paths from environment variables, with a fixed fallback for each, and reads the
 * environment anew on every call. Most functions only build a path and do not check that it
 * exists; the private temporary folder is the exception, being created and then inspected before
 * its path is returned.
 */
#include "platform/folders.hpp"

#include "platform/os_error.hpp"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <system_error>

namespace vellara::platform {
namespace {

// An unset variable and one set to nothing both give an empty path, so callers need a single
// `empty()` test to choose their fallback.
std::filesystem::path env_path(const char* name) {
    const char* value = std::getenv(name);
    return (value != nullptr && *value != '\0') ? std::filesystem::path(value) : std::filesystem::path();
}

}  // namespace

std::filesystem::path temp_dir() {
    auto dir = env_path("TMPDIR");
    return dir.empty() ? std::filesystem::path("/tmp") : dir;
}

std::expected<std::filesystem::path, std::string> private_temp_dir() {
    const std::string own_name = "vellara-" + std::to_string(::geteuid());
    std::filesystem::path folder;
    if (auto tmp = env_path("TMPDIR"); !tmp.empty()) {
        folder = tmp / own_name;
    } else if (auto runtime = env_path("XDG_RUNTIME_DIR"); runtime.is_absolute()) {
        folder = runtime / "vellara";
    } else {
        folder = std::filesystem::path("/tmp") / own_name;
    }
    // An existing entry is accepted here whatever it is; the checks below decide whether it can be
    // used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(os_error_text(errno));
    }
    struct stat info {};
    // lstat describes a symbolic link itself rather than its target, so a link planted under this
    // name fails the folder test.
    if (::lstat(folder.c_str(), &info) != 0) {
        return std::unexpected(os_error_text(errno));
    }
    const auto refuse = [&folder](const std::string& reason) {
        return std::unexpected("the temporary folder " + folder.string() + " is not private: " + reason);
    };
    if (!S_ISDIR(info.st_mode)) {
        return refuse("it is not a folder");
    }
    if (info.st_uid != ::geteuid()) {
        return refuse("it belongs to another user");
    }
    // Any permission bit for group or others is refused: 0750 & 0077 leaves 0050, while 0700
    // leaves 0.
    if ((info.st_mode & 0077) != 0) {
        std::array<char, 8> digits{};
        const auto written =
            std::to_chars(digits.begin(), digits.end(), static_cast<unsigned>(info.st_mode & 07777), 8);
        std::string mode(digits.data(), written.ptr);
        // Pads the octal text to four digits, so "750" is shown as "0750"; four digits or more get
        // no padding.
        mode.insert(0, 4 - std::min<std::size_t>(mode.size(), 4), '0');
        return refuse("other users may use it (mode " + mode + ")");
    }
    return folder;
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
    // The desktop names the folder in its user-dirs.dirs ("~/下载" on a
    // Chinese desktop), which GLib reads. GLib keeps what it read for the
    // life of the process; reading the file again follows a folder the user
    // renamed while the program runs.
    g_reload_user_special_dirs_cache();
    const gchar* named = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (named != nullptr && *named != '\0') {
        // The string belongs to GLib and must not be freed; the returned path holds its own copy.
        return {named};
    }
    return profile_dir() / "Downloads";
}

std::expected<std::filesystem::path, std::string> exe_path() {
    std::error_code error;
    // On Linux this link leads to the running program's file, however it was started.
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::unexpected(os_error_text(error.value()));
    }
    return path;
}

}  // namespace vellara::platform
