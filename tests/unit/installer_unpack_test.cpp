/*
 * Tests unpacking on its own, without a server or an install. One half is about where entries may
 * land: stored names are reduced to plain relative parts, first checked as a function and then
 * through real archives with hostile names. The other half is about failure: what text comes back
 * and what is left on disk, which depends on whether the fault shows on opening the archive or
 * only while reading an entry.
 */
#include "installer_test_support.hpp"
#include "link/package_unpack.hpp"

#include <gtest/gtest.h>

using namespace vellara;
using vellara::testing::make_zip;
using vellara::testing::read_file;
using vellara::testing::TempFolder;
using vellara::testing::write_file;
using vellara::testing::ZipEntry;

namespace {

// Every file and folder below `root` as "path" or "path/", with the file's
// content after "=".
std::vector<std::string> folder_listing(const std::filesystem::path& root) {
    std::vector<std::string> out;
    // Throws if the root does not exist, so callers check that the unpacking succeeded first.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string name = std::filesystem::relative(entry.path(), root).string();
        out.push_back(entry.is_directory() ? name + "/" : name + "=" + read_file(entry.path()).value_or("?"));
    }
    std::ranges::sort(out);
    return out;
}

}  // namespace

// Both kinds of slash separate parts, and drive letters, empty parts, "." and ".." are dropped.
// The ".." is not resolved: "a/../../b/./c.js" becomes "a/b/c.js", whereas resolving it would
// climb out to "../b/c.js".
TEST(InstallerUnpack, EntryNamesKeepOnlyTheirPlainParts) {
    struct Case {
        std::string stored;
        std::string safe;
    };
    // The name with a zero byte is built with its length, 18, because a plain literal would
    // already end at that byte. The safe name stops there. A name of only ".." leaves an empty
    // path.
    const Case cases[] = {
        {"CSXS/manifest.xml", "CSXS/manifest.xml"},
        {"../evil.txt", "evil.txt"},
        {"a/../../b/./c.js", "a/b/c.js"},
        {"C:\\x\\y.js", "x/y.js"},
        {"c:/x", "x"},
        {"/etc/passwd", "etc/passwd"},
        {"\\\\server\\share\\f", "server/share/f"},
        {"sub/", "sub"},
        {"..", ""},
        {std::string("ok.txt\0/../../evil", 18), "ok.txt"},
        {"dir\\file name.txt", "dir/file name.txt"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(link::safe_entry_name(c.stored), std::filesystem::path(c.safe)) << c.stored;
    }
}

TEST(InstallerUnpack, UnpacksEveryMethodAndNoEntryLandsOutside) {
    TempFolder root;
    const std::filesystem::path package = root.path() / "package.zxp";
    // Lies two levels deep, so that an entry climbing one or two levels would still land inside
    // the temporary root, where the checks below can find it.
    const std::filesystem::path folder = root.path() / "work" / "cep-plugin";
    // A file left by an earlier, longer package is emptied before it is written.
    std::filesystem::create_directories(folder);
    // Writing the 13 new bytes over these 32 without emptying the file would leave 19 old ones at
    // the end.
    write_file(folder / "stored.txt", "an older and much longer content");
    // Only "sub/" has a folder entry; js, bz, x and abs must be created from the file names.
    write_file(package, make_zip({
                            {"sub/", ""},
                            {"stored.txt", "kept as it is", ZIP_CM_STORE},
                            {"js/deflated.js", std::string(5000, 'd'), ZIP_CM_DEFLATE},
                            {"bz/bzip2.txt", std::string(3000, 'b'), ZIP_CM_BZIP2},
                            {"../evil.txt", "up", ZIP_CM_STORE},
                            {"C:\\x\\y.js", "drive", ZIP_CM_STORE},
                            {"/abs/name.txt", "absolute", ZIP_CM_STORE},
                        }));
    auto unpacked = link::unpack_package(package, folder);
    ASSERT_TRUE(unpacked.has_value()) << unpacked.error();
    EXPECT_EQ(
        folder_listing(folder),
        (std::vector<std::string>{"abs/", "abs/name.txt=absolute", "bz/", "bz/bzip2.txt=" + std::string(3000, 'b'),
                                  "evil.txt=up", "js/", "js/deflated.js=" + std::string(5000, 'd'),
                                  "stored.txt=kept as it is", "sub/", "x/", "x/y.js=drive"}));
    std::vector<std::string> beside;
    for (const auto& entry : std::filesystem::directory_iterator(root.path() / "work")) {
        beside.push_back(entry.path().filename().string());
    }
    // An entry that climbed out by one level would appear here beside the target folder.
    EXPECT_EQ(beside, std::vector<std::string>{"cep-plugin"});
    EXPECT_FALSE(std::filesystem::exists(root.path() / "evil.txt"));
    EXPECT_FALSE(std::filesystem::exists(root.path() / "work" / "evil.txt"));
}

TEST(InstallerUnpack, DamagedPackagesAreRefusedWithTheArchiveReadersText) {
    TempFolder root;
    // Stored without compression, the payload stands in the archive as plain text, so it can be
    // found and altered below. The recorded checksum stays as it was and no longer fits.
    const std::string stored =
        make_zip({{"a.txt", "first entry", ZIP_CM_STORE}, {"b.txt", "PAYLOAD-PAYLOAD", ZIP_CM_STORE}});
    std::string bad_checksum = stored;
    bad_checksum[bad_checksum.find("PAYLOAD")] = 'X';

    struct Case {
        std::string name;
        std::string bytes;
        std::string error;
        std::string left;  // an entry unpacked before the fault, which stays
    };
    // Cutting 10 bytes damages the 22-byte end record, without which the file is not recognized as
    // an archive. The checksum fault shows only when b.txt is read, after a.txt has been written.
    const std::vector<Case> cases = {
        {"error page", "<html>no such page</html>", "Not a zip archive", {}},
        {"cut short", stored.substr(0, stored.size() - 10), "Not a zip archive", {}},
        {"checksum", bad_checksum, "CRC error", "a.txt"},
    };
    for (const Case& c : cases) {
        // Each row gets its own package and folder, so nothing left by one can satisfy the check
        // of another.
        const std::filesystem::path package = root.path() / (c.name + ".zxp");
        const std::filesystem::path folder = root.path() / (c.name + "-out");
        write_file(package, c.bytes);
        EXPECT_EQ(link::unpack_package(package, folder), std::unexpected(c.error)) << c.name;
        if (c.left.empty()) {
            // A package refused on opening must not even create the target folder.
            EXPECT_FALSE(std::filesystem::exists(folder)) << c.name;
        } else {
            EXPECT_EQ(read_file(folder / c.left), "first entry") << c.name;
        }
    }
    EXPECT_EQ(link::unpack_package(root.path() / "missing.zxp", root.path() / "out"),
              std::unexpected(std::string("No such file or directory (os error 2)")));
}

// Success here does not mean that the folder exists, so a caller that goes on to use it has to
// expect it missing.
TEST(InstallerUnpack, EmptyPackageCreatesNoFolder) {
    TempFolder root;
    const std::filesystem::path package = root.path() / "empty.zxp";
    // An archive without entries is just its end record.
    write_file(package, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    auto unpacked = link::unpack_package(package, root.path() / "out");
    ASSERT_TRUE(unpacked.has_value()) << unpacked.error();
    EXPECT_FALSE(std::filesystem::exists(root.path() / "out"));
}
