/*
 * Runs link::set_config_warn on a temporary home folder and checks both the settings files it
 * leaves and the lines it reports. A Profile owns the home and collects the lines; a test makes
 * one version count as installed by creating the parent folder of its settings file, then calls
 * run(). Lines pile up over several runs until a test clears them.
 */
#include "link/editor_settings.hpp"
#include "link/exe_dir.hpp"
#include "script_test_support.hpp"

#include <gtest/gtest.h>

using namespace vellara;
using vellara::testing::read_file;
using vellara::testing::TempFolder;
using vellara::testing::write_file;

namespace {

struct Profile {
    TempFolder home;
    std::vector<std::string> lines;

    std::string run() {
        return link::set_config_warn(home.path(), [this](std::string_view line) { lines.emplace_back(line); });
    }
    [[nodiscard]] std::filesystem::path settings(std::string_view label) const {
        return link::editor_settings_path(home.path(), label);
    }
    [[nodiscard]] std::string shown(std::string_view label) const {
        return link::quoted_literal(settings(label).string());
    }
};

}  // namespace

TEST(EditorSettings, PathFollowsTheEditorsFolderNames) {
    EXPECT_EQ(
        link::editor_settings_path("/home/u", "CC 2019"),
        "/home/u/AppData/Roaming/Adobe/Adobe Photoshop CC 2019/Adobe Photoshop CC 2019 Settings/PSUserConfig.txt");
}

TEST(EditorSettings, OnlyTheInstalledVersionGetsItsFileAndEveryVersionIsReported) {
    Profile profile;
    // Only the folder is made, not the file: the run has to create the file here, and must not
    // create the folders of other versions.
    std::filesystem::create_directories(profile.settings("2024").parent_path());
    EXPECT_EQ(profile.run(), "success");

    // Each version without a file reports two lines. The first announces the new file before it is
    // tried, so it appears even where the folder is missing and the second line is the error.
    std::vector<std::string> expected;
    for (const std::string_view label : link::editor_version_labels) {
        expected.push_back("PSUserConfig.txt 不存在，创建新文件: " + profile.shown(label));
        if (label == "2024") {
            expected.push_back("成功处理 PSUserConfig.txt: " + profile.shown(label));
        } else {
            expected.push_back("处理 PSUserConfig.txt 时出错: " + profile.shown(label) +
                               " - No such file or directory (os error 2)");
        }
    }
    EXPECT_EQ(profile.lines, expected);
    EXPECT_EQ(read_file(profile.settings("2024")), "WarnRunningScripts 0\n");
    EXPECT_FALSE(std::filesystem::exists(profile.settings("2023").parent_path()));

    profile.lines.clear();
    EXPECT_EQ(profile.run(), "success");
    const std::vector<std::string> second_2024 = {"PSUserConfig.txt 已经包含所需内容: " + profile.shown("2024"),
                                                  "成功处理 PSUserConfig.txt: " + profile.shown("2024")};
    // Comparing the last two lines works only while 2024 is the last entry of
    // editor_version_labels.
    EXPECT_EQ(std::vector<std::string>(profile.lines.end() - 2, profile.lines.end()), second_2024);
    EXPECT_EQ(read_file(profile.settings("2024")), "WarnRunningScripts 0\n");
}

TEST(EditorSettings, ExistingFilesGetTheLineOnceOnALineOfItsOwn) {
    struct Case {
        std::string before;
        std::string after;
        std::string report;  // the line printed before the outcome line, or the error text
        bool ok;
    };
    // "A 1" has no line end, so one is added before the new line; "A 1\r\n" already has one and
    // gets no other. The wanted text counts as present even inside a longer word, as in
    // "XWarnRunningScripts 01". A file that is not UTF-8 stays as it was.
    const Case cases[] = {
        {"WarnRunningScripts 1\n", "WarnRunningScripts 1\nWarnRunningScripts 0\n",
         "已成功添加内容到PSUserConfig.txt: ", true},
        {"A 1", "A 1\nWarnRunningScripts 0\n", "已成功添加内容到PSUserConfig.txt: ", true},
        {"A 1\r\n", "A 1\r\nWarnRunningScripts 0\n", "已成功添加内容到PSUserConfig.txt: ", true},
        {"", "WarnRunningScripts 0\n", "已成功添加内容到PSUserConfig.txt: ", true},
        {"XWarnRunningScripts 01", "XWarnRunningScripts 01", "PSUserConfig.txt 已经包含所需内容: ", true},
        {"\xff\xfe W\x00", "\xff\xfe W\x00", "stream did not contain valid UTF-8", false},
    };
    for (const Case& c : cases) {
        Profile profile;
        std::filesystem::create_directories(profile.settings("CS6").parent_path());
        write_file(profile.settings("CS6"), c.before);
        // The result is "success" even when a file fails; failures show only in the reported
        // lines.
        EXPECT_EQ(profile.run(), "success");
        EXPECT_EQ(read_file(profile.settings("CS6")), c.after) << c.before;
        const std::string shown = profile.shown("CS6");
        // CS6 is the second label: its lines follow Beta's two.
        ASSERT_GE(profile.lines.size(), 4U);
        if (c.ok) {
            EXPECT_EQ(profile.lines[2], c.report + shown) << c.before;
            EXPECT_EQ(profile.lines[3], "成功处理 PSUserConfig.txt: " + shown) << c.before;
        } else {
            EXPECT_EQ(profile.lines[2], "处理 PSUserConfig.txt 时出错: " + shown + " - " + c.report) << c.before;
        }
    }
}
