/*
 * Checks how the install folder is derived from the executable's path, how the info file is
 * written and how a folder is handed to `xdg-open`. The opening tests replace PATH with a
 * temporary folder, so they meet either a recording stub or no program at all. Expected paths for
 * the running program come from `/proc/self/exe`, which ties these tests to Linux.
 */
#include "link/exe_dir.hpp"
#include "link/folders.hpp"
#include "script_test_support.hpp"

#include <gtest/gtest.h>
#include <cstdlib>

namespace vellara::link {
namespace {

using testing::read_file;
using Text = std::expected<std::string, std::string>;
using testing::TempFolder;

TEST(ScriptFolders, InstallFolderIsTwoLevelsAboveTheExecutable) {
    struct Case {
        std::string exe;
        std::expected<std::string, std::string> folder;
    };
    // "/opt/Tools/App/vellara" loses its file name and then "App", leaving "/opt/Tools".
    // "/vellara" stops at "/", which has no parent. A 0xFF byte matters only if it remains in the
    // result: in the last case it sits in the folder that is dropped.
    const Case cases[] = {
        {"/opt/Tools/App/vellara", "/opt/Tools"},
        {"/opt/vellara", "/"},
        {"/vellara", std::unexpected("Failed to get parent directory")},
        {"/opt/\xff/App/vellara", std::unexpected("Invalid path")},
        {"/opt/\xff/vellara", "/opt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(install_folder_of(c.exe), c.folder) << c.exe;
    }
}

TEST(ScriptFolders, AppPathPrintsBothLinesAndInstallPathNone) {
    const auto exe = std::filesystem::read_symlink("/proc/self/exe");
    const std::string expected = exe.parent_path().parent_path().string();
    ::testing::internal::CaptureStdout();
    auto app = get_app_path();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(app, Text(expected));
    EXPECT_EQ(printed, "exe_path:" + quoted_literal(exe.string()) + "\ntarget_dir:" + quoted_literal(expected) + "\n");

    ::testing::internal::CaptureStdout();
    // Returns the same folder as `get_app_path` but must print nothing, which the second capture
    // checks.
    auto install = get_install_path();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(install, Text(expected));
}

TEST(ScriptFolders, InfoFileHoldsExactlyTheLastContent) {
    TempFolder temp;
    const auto file = temp.path() / "path.txt";
    // The long text comes first so that leftover bytes would show up once the empty content is
    // written.
    for (const std::string content : {"D:\\out\\results 图片", "", "short"}) {
        EXPECT_EQ(write_info_file(temp.path(), content), Text("200"));
        EXPECT_EQ(read_file(file), content);
    }
    EXPECT_EQ(write_info_file(temp.path() / "missing", "x").error(), "No such file or directory (os error 2)");
}

// Puts a stand-in xdg-open first in PATH for the test's life.
class PathWith {
public:
    // PATH becomes this folder alone, so no real `xdg-open` can be found. The old value is copied
    // before `setenv`, which may invalidate the pointer `getenv` returned.
    explicit PathWith(const std::filesystem::path& folder) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        ::setenv("PATH", folder.c_str(), 1);
    }
    ~PathWith() { ::setenv("PATH", old_.c_str(), 1); }

private:
    std::string old_;
};

TEST(ScriptFolders, OpenFolderHandsThePathToXdgOpenAsOneArgument) {
    TempFolder temp;
    const auto record = temp.path() / "args";
    testing::write_executable(temp.path() / "xdg-open",
                              "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" + record.string() + "'\nexit 3\n");
    // Declared after `temp`, so PATH is restored before the folder is deleted.
    PathWith path(temp.path());
    const std::string folder = "/home/me/my results; echo 'x'";
    EXPECT_EQ(open_folder(folder), Text("200"));
    // The stub prints the argument count and then each argument, each followed by a bar. A leading
    // 1 shows that neither the spaces nor the semicolon split the path. Its exit code 3 does not
    // change the "200".
    EXPECT_EQ(read_file(record), "1|" + folder + "|");
}

TEST(ScriptFolders, OpenFolderNeverHandsXdgOpenAnOption) {
    TempFolder temp;
    const auto record = temp.path() / "args";
    testing::write_executable(temp.path() / "xdg-open",
                              "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" + record.string() + "'\n");
    PathWith path(temp.path());
    struct Case {
        std::string folderpath;
        std::string handed;
    };
    // Only a leading dash gets the "./" prefix, and a dash further along is left alone. The empty
    // path still arrives as one empty argument, recorded as "1||".
    const Case cases[] = {
        {"--help", "./--help"},         {"-", "./-"},           {"-results/a b", "./-results/a b"},
        {"/home/me/-x", "/home/me/-x"}, {"results", "results"}, {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(open_folder(c.folderpath), Text("200")) << c.folderpath;
        EXPECT_EQ(read_file(record), "1|" + c.handed + "|") << c.folderpath;
    }
}

TEST(ScriptFolders, OpenFolderWithoutXdgOpenGivesTheSystemsError) {
    TempFolder temp;
    PathWith path(temp.path());
    EXPECT_EQ(open_folder("/tmp").error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vellara::link
