// The user's Downloads folder comes from the desktop's user-dirs.dirs, as
// GLib reads it, with ~/Downloads when the desktop names none. The test
// points HOME and XDG_CONFIG_HOME at a folder of its own before anything in
// the process asks GLib for a folder (GLib keeps both for the process's life).
#include "platform/folders.hpp"

#include "installer_test_support.hpp"

#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

using vellara::testing::ScopedEnv;

struct Case {
    const char* name;
    std::optional<std::string> user_dirs;  // the file's text; none: no file
    std::string expected;                  // relative to HOME when it does not start with "/"
};

}  // namespace

TEST(DownloadDir, FollowsTheDesktopsUserDirsElseDownloadsInHome) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vellara-download-dir-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path root(pattern);
    const auto home = root / "home";
    const auto config = root / "config";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(config);
    ScopedEnv home_env("HOME", home.c_str());
    ScopedEnv config_env("XDG_CONFIG_HOME", config.c_str());
    // Not a folder the desktop names: a variable of that name is ignored.
    ScopedEnv variable("XDG_DOWNLOAD_DIR", "/not/the/desktops/folder");

    // GLib keeps a folder it has read once when the file later names none, so
    // the cases without one come first.
    const Case cases[] = {
        {"no file", std::nullopt, "Downloads"},
        {"no Downloads entry", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", "Downloads"},
        {"a Chinese desktop", "XDG_DESKTOP_DIR=\"$HOME/桌面\"\nXDG_DOWNLOAD_DIR=\"$HOME/下载\"\n", "下载"},
        {"a folder renamed meanwhile, absolute",
         "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"/srv/shared downloads\"\n", "/srv/shared downloads"},
    };
    const auto file = config / "user-dirs.dirs";
    for (const auto& item : cases) {
        std::filesystem::remove(file);
        if (item.user_dirs) {
            std::ofstream(file) << *item.user_dirs;
        }
        const auto expected =
            item.expected.starts_with('/') ? std::filesystem::path(item.expected) : home / item.expected;
        EXPECT_EQ(vellara::platform::download_dir(), expected) << item.name;
    }
    std::filesystem::remove_all(root);
}
