/*
 * Checks how an update package is unpacked and how the installer is picked from the result. The
 * archive tests write a package into a temporary folder, run unpack_zip on it and compare the
 * files on disk or the error text. unpack_zip returns a list with a path and an executable mark
 * per file; find_installer works on such a list, so its own test can pass made-up paths.
 */
#include "updater/unpack.hpp"
#include "updater_test_support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace vellara::testing;
using vellara::updater::find_installer;
using vellara::updater::unpack_zip;
using vellara::updater::UnpackedFile;

namespace {

unsigned file_mode(const std::filesystem::path& file) {
    struct stat info {};
    ::stat(file.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(UpdaterUnpack, UnpacksFoldersAndFilesWithTheirExecutableMark) {
    UpdaterTempFolder folder;
    const auto archive = folder.path() / "package.zip";
    // Modes are octal st_mode values: 040000 marks a folder, 0100000 a regular file. The last
    // entry carries mode 0, so it has neither a type nor permissions, and bin/ has no folder entry
    // of its own.
    make_update_zip(archive, {{"docs/", "", 040755},
                              {"docs/readme.txt", "read me", 0100644},
                              {"bin/setup", "#!/bin/sh\n", 0100700},
                              {"./notes.txt", "notes", 0}});
    const auto target = folder.path() / "out";
    std::filesystem::create_directory(target);
    const auto files = unpack_zip(archive, target);
    ASSERT_TRUE(files.has_value()) << files.error();
    // Four entries give three files, because the folder entry docs/ is not listed.
    ASSERT_EQ(files->size(), 3U);
    EXPECT_EQ(read_bytes(target / "docs/readme.txt"), "read me");
    EXPECT_EQ(read_bytes(target / "bin/setup"), "#!/bin/sh\n");
    EXPECT_EQ(read_bytes(target / "notes.txt"), "notes");
    // The archive says 0700 but 0755 is expected: only the executable mark carries over, not the
    // exact bits.
    EXPECT_EQ(file_mode(target / "bin/setup"), 0755U);
    EXPECT_EQ(file_mode(target / "docs/readme.txt"), 0644U);
    EXPECT_EQ(find_installer(*files).value(), target / "bin/setup");
}

// Each archive is refused whole and nothing lands outside the target folder.
TEST(UpdaterUnpack, RefusesEntriesThatWouldLeaveTheFolder) {
    struct Case {
        std::vector<UnixZipEntry> entries;
        std::string error;
    };
    // In "a/../../escaped" the first ".." only cancels "a" and the second one leaves the folder.
    // Mode 0120777 is a symbolic link whose content is its target. "./setup" and "setup" differ as
    // text but name the same path.
    const Case cases[] = {
        {{{"../escaped", "x", 0100755}}, "the update package holds an entry outside its folder: \"../escaped\""},
        {{{"a/../../escaped", "x", 0100644}},
         "the update package holds an entry outside its folder: \"a/../../escaped\""},
        {{{"/tmp/escaped", "x", 0100644}}, "the update package holds an entry outside its folder: \"/tmp/escaped\""},
        {{{"setup", "x", 0100755}, {"link", "../escaped", 0120777}},
         "the update package holds an entry that is neither a file nor a folder: \"link\""},
        {{{"setup", "first", 0100755}, {"./setup", "second", 0100755}},
         "the update package holds two entries named \"OUT/setup\""},
    };
    for (const auto& c : cases) {
        UpdaterTempFolder folder;
        const auto archive = folder.path() / "package.zip";
        make_update_zip(archive, c.entries);
        // One level deeper than the temporary folder, so "../escaped" would land in nest/, where
        // the checks below can see it.
        const auto target = folder.path() / "nest" / "out";
        std::filesystem::create_directories(target);
        const auto files = unpack_zip(archive, target);
        ASSERT_FALSE(files.has_value()) << c.error;
        std::string expected = c.error;
        // OUT stands for the target folder, whose path is known only at run time.
        if (const auto at = expected.find("OUT"); at != std::string::npos) {
            expected.replace(at, 3, target.string());
        }
        EXPECT_EQ(files.error(), expected);
        EXPECT_FALSE(std::filesystem::exists(folder.path() / "nest" / "escaped"));
        EXPECT_FALSE(std::filesystem::exists(folder.path() / "escaped"));
        EXPECT_FALSE(std::filesystem::exists("/tmp/escaped"));
        // Both two-entry cases start with "setup". It is still on disk after the refusal, and must
        // read "first", not "second", in the duplicate case.
        if (c.entries.size() == 2) {
            EXPECT_EQ(read_bytes(target / "setup"), c.entries[0].content) << "the first entry was replaced";
        }
    }
}

TEST(UpdaterUnpack, RefusesAFileThatIsNotAZipArchive) {
    UpdaterTempFolder folder;
    write_bytes(folder.path() / "package.zip", "not a zip");
    const auto files = unpack_zip(folder.path() / "package.zip", folder.path());
    ASSERT_FALSE(files.has_value());
    EXPECT_TRUE(files.error().starts_with("the update package is not a readable ZIP archive: ")) << files.error();
}

TEST(UpdaterUnpack, FindsTheOneInstaller) {
    const std::filesystem::path a = "/u/a";
    const std::filesystem::path b = "/u/b";
    EXPECT_EQ(find_installer({{a, false}, {b, true}}).value(), b);
    EXPECT_EQ(find_installer({{a, false}}).value(), a);  // an archive made without Unix modes
    EXPECT_EQ(find_installer({}).error(), "the update package holds no installer");
    EXPECT_EQ(find_installer({{a, false}, {b, false}}).error(),
              "the update package holds no installer: none of its files is executable");
    // The message lists bare file names, not full paths.
    EXPECT_EQ(find_installer({{a, true}, {b, true}}).error(), "the update package holds more than one installer: a, b");
}

}  // namespace
