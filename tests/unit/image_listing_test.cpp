/*
 * Tests the image listing on three levels: the folder call that returns full paths, the comparison
 * that orders them, and the two rules on bare names below both. The pattern decides whether a name
 * is listed at all, the sort key only where it stands, so a name can match and still have no key.
 * The folder tests build real files and links in a temporary folder, while the name tests need no
 * files.
 */
#include "link/image_listing.hpp"
#include "script_test_support.hpp"

#include <gtest/gtest.h>

namespace vellara::link {
namespace {

using testing::TempFolder;
using testing::write_file;

TEST(ImageListing, ListsTheSavedImagesNewestFirst) {
    TempFolder temp;
    // A folder whose own name holds "_" and a number: keys come from file names alone.
    const auto folder = temp.path() / "my_out_999";
    std::filesystem::create_directory(folder);
    // Keys 100, 300 and 200 are created out of order, and qmv_x.png matches without a key. The
    // other five fail the pattern by prefix, letter case or ending.
    for (const char* name : {"qmv_100_1.png", "qmv_300_2.jpg", "qmv_200_3.gif", "qmv_x.png", "notes.txt", "QMV_1_2.png",
                             "qmv_1_2.PNG", "qmv_5_5.png.txt", ".download-abc.part"}) {
        write_file(folder / name, "x");
    }
    // The name matches and has key 9, so only its being a folder keeps it out of the result.
    std::filesystem::create_directory(folder / "qmv_9_9.png");
    // A link counts as what it points to; a dangling one is no file.
    std::filesystem::create_symlink(folder / "qmv_300_2.jpg", folder / "qmv_150_7.jpeg");
    // The live link is listed under its own name and key 150, between 200 and 100.
    std::filesystem::create_symlink(folder / "gone", folder / "qmv_400_1.png");

    const std::string prefix = folder.string() + "/";
    const std::vector<std::string> expected = {prefix + "qmv_300_2.jpg", prefix + "qmv_200_3.gif",
                                               prefix + "qmv_150_7.jpeg", prefix + "qmv_100_1.png",
                                               prefix + "qmv_x.png"};
    EXPECT_EQ(get_images_with_ybq(folder.string()).value(), expected);
    // A folder given with its trailing "/" gets no second one.
    EXPECT_EQ(get_images_with_ybq(prefix).value(), expected);
}

TEST(ImageListing, FilesWithoutKeyComeLastInTheFoldersOrder) {
    // Equal keys and keyless names keep the order given (stable).
    std::vector<std::string> paths = {"/f/old_qmv_5_6.png", "/f/qmv_5_b.png", "/f/qmv_7_a.png",
                                      "/f/qmv_x.png",       "/f/qmv_5_a.png", "/f/qmv_-3_1.png"};
    // The comparison is false both ways for equal keys, so only a stable sort keeps qmv_5_b before
    // qmv_5_a.
    std::ranges::stable_sort(paths,
                             [](const std::string& a, const std::string& b) { return compare_image_names(a, b); });
    // A negative key still comes before no key. In old_qmv_5_6.png the second field is "qmv", so
    // the 5 is not used.
    EXPECT_EQ(paths, (std::vector<std::string>{"/f/qmv_7_a.png", "/f/qmv_5_b.png", "/f/qmv_5_a.png", "/f/qmv_-3_1.png",
                                               "/f/old_qmv_5_6.png", "/f/qmv_x.png"}));
    // The folder's own "_" plays no part.
    EXPECT_TRUE(compare_image_names("/a_9999/qmv_2_1.png", "/a_1/qmv_1_1.png"));
    // Reading the folder's 9999 as the key would make this true.
    EXPECT_FALSE(compare_image_names("/a_9999/qmv_1_1.png", "/a_1/qmv_2_1.png"));
}

TEST(ImageListing, SortKeyIsTheSecondFieldAsASigned64BitNumber) {
    // The whole field must be one number with at most one sign. A value one above INT64_MAX gives
    // no key instead of being clamped or wrapped.
    const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
        {"qmv_1728900000_4821.png", 1728900000},
        {"qmv_-5_1.png", -5},
        {"qmv_+5_1.png", 5},
        {"qmv_9223372036854775807_1.png", INT64_MAX},
        {"qmv_-9223372036854775808_1.png", INT64_MIN},
        {"qmv_9223372036854775808_1.png", std::nullopt},
        {"qmv_5.png", std::nullopt},
        {"qmv__1.png", std::nullopt},
        {"qmv_+-5_1.png", std::nullopt},
        {"qmv_ 5_1.png", std::nullopt},
        {"qmv_5x_1.png", std::nullopt},
        {"qmv_+_1.png", std::nullopt},
        {"qmv.png", std::nullopt},
        {"old_qmv_5_6.png", std::nullopt},
    };
    for (const auto& [name, key] : cases) {
        EXPECT_EQ(image_sort_key(name), key) << name;
    }
}

TEST(ImageListing, PatternIsSearchedAnywhereAndCaseCounts) {
    // Between "qmv_" and the last extension any text may stand, even none, but no line break. A
    // break before "qmv_" does no harm, one after the extension does.
    const std::pair<std::string, bool> cases[] = {
        {"qmv_1_2.png", true},     {"qmv_1_2.jpeg", true}, {"qmv_1_2.jpg", true},      {"qmv_1_2.gif", true},
        {"old_qmv_5_6.png", true}, {"qmv_.png", true},     {"qmv_1_2.webp", false},    {"qmv_1_2.PNG", false},
        {"QMV_1_2.png", false},    {"qmv1_2.png", false},  {"qmv_1_2.png.txt", false}, {"qmv_1_2png", false},
        {"qmv_a\n.png", false},    {"a\nqmv_b.png", true}, {"qmv_1_2.png\n", false},   {"qmv_.jpg.png", true},
        {"x.png", false},
    };
    for (const auto& [name, matches] : cases) {
        EXPECT_EQ(matches_image_pattern(name), matches) << name;
    }
}

TEST(ImageListing, AFolderThatCannotBeListedGivesTheSystemsError) {
    TempFolder temp;
    write_file(temp.path() / "file.png", "x");
    EXPECT_EQ(get_images_with_ybq((temp.path() / "missing").string()).error(),
              "No such file or directory (os error 2)");
    EXPECT_EQ(get_images_with_ybq((temp.path() / "file.png").string()).error(), "Not a directory (os error 20)");
    // The folder holds only file.png, which does not match: an empty list, not an error.
    EXPECT_EQ(get_images_with_ybq(temp.str()).value(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vellara::link
