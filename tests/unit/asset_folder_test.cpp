// The asset protocol's rule: only pictures directly inside the named save
// folder are served; everything else is refused, whatever links or ".."
// steps the request takes.
#include "shell/asset_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace vellara::shell {
namespace {

namespace fs = std::filesystem;

// Each test gets its own tree on the real file system: results is the folder being served and
// elsewhere is its sibling. Links, a directory and a FIFO are made for real, so the outcomes
// depend on what the file system reports and not only on the text of the path.
class AssetFolderRule : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep the trees apart when several tests run at the
        // same time.
        root_ = fs::temp_directory_path() / ("vellara-asset-folder-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A tree left by an aborted run under the same name has to go first, because
        // create_symlink throws when its link already exists.
        fs::remove_all(root_);
        fs::create_directories(root_ / "results" / "sub");
        fs::create_directories(root_ / "elsewhere");
        write("results/qmv_1_1.png", "png bytes");
        write("results/QMV_2_2.JPEG", "jpeg bytes");
        write("results/notes.txt", "secret");
        write("results/sub/qmv_3_3.png", "nested");
        write("elsewhere/outside.png", "outside");
        write("elsewhere/secret.txt", "secret");
        // Both the link and its target have picture names, so only the target's place outside
        // results can get this one refused.
        fs::create_symlink(root_ / "elsewhere" / "outside.png", root_ / "results" / "link_out.png");
        fs::create_symlink(root_ / "elsewhere" / "secret.txt", root_ / "results" / "disguised.png");
        fs::create_symlink(root_ / "results" / "qmv_1_1.png", root_ / "results" / "link_in.png");
        // A directory and a FIFO with picture names pass a check of the name alone, so the kind of
        // file has to be looked at too. A blocking open of the FIFO for reading would wait for a
        // writer.
        fs::create_directories(root_ / "results" / "folder.png");
        ::mkfifo((root_ / "results" / "pipe.png").c_str(), 0600);
    }
    // remove_all deletes links themselves and does not follow them.
    void TearDown() override { fs::remove_all(root_); }

    void write(const std::string& name, const std::string& bytes) {
        // The temporary stream is flushed and closed at the end of this statement, so the bytes
        // are there before a test reads them. The parent folder must already exist.
        std::ofstream(root_ / name, std::ios::binary) << bytes;
    }
    // Joining does not normalise, so ".." steps reach resolve_asset_file as written.
    [[nodiscard]] std::string at(const std::string& name) const { return (root_ / name).string(); }
    [[nodiscard]] std::optional<fs::path> folder() const { return root_ / "results"; }

    fs::path root_;
};

TEST_F(AssetFolderRule, ServesPicturesDirectlyInsideTheFolder) {
    for (const auto* name :
         {"results/qmv_1_1.png", "results/QMV_2_2.JPEG", "results/link_in.png", "results/sub/../qmv_1_1.png"}) {
        SCOPED_TRACE(name);
        const auto file = resolve_asset_file(folder(), at(name));
        ASSERT_TRUE(file.has_value()) << file.error().reason;
        // The expected folder is made canonical as well, since the temporary directory may itself
        // lie behind a link.
        EXPECT_EQ(file->parent_path(), fs::canonical(root_ / "results"));
    }
    // Dereferencing without a check relies on the loop above, which ends the test if this same
    // request is refused.
    const auto bytes = read_asset_file(*resolve_asset_file(folder(), at("results/qmv_1_1.png")));
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, "png bytes");
}

TEST_F(AssetFolderRule, FollowsAFolderNamedThroughALinkOrWithATrailingSlash) {
    fs::create_symlink(root_ / "results", root_ / "results-link");
    // Appending "" leaves a trailing slash, and the parent_path of "x/results/" is "x/results",
    // not "x". Comparing the folder as given would therefore miss its own files.
    for (const auto& named : {root_ / "results-link", root_ / "results" / ""}) {
        SCOPED_TRACE(named.string());
        EXPECT_TRUE(resolve_asset_file(named, at("results/qmv_1_1.png")).has_value());
    }
}

struct Refusal {
    const char* name;
    std::string requested;  // relative to the test's root unless absolute or empty
    int status;
};

TEST_F(AssetFolderRule, RefusesEverythingElse) {
    const Refusal cases[] = {
        {"a picture outside the folder", "elsewhere/outside.png", 403},
        {"a picture in a sub-folder", "results/sub/qmv_3_3.png", 403},
        {"a file that is no picture", "results/notes.txt", 403},
        {"a link inside that leads outside", "results/link_out.png", 403},
        {"a picture name linking to another file", "results/disguised.png", 403},
        {"a way out with ..", "results/../elsewhere/outside.png", 403},
        {"a folder named like a picture", "results/folder.png", 403},
        {"a FIFO named like a picture", "results/pipe.png", 403},
        {"a missing picture", "results/qmv_9_9.png", 404},
    };
    for (const auto& refusal : cases) {
        SCOPED_TRACE(refusal.name);
        const auto file = resolve_asset_file(folder(), at(refusal.requested));
        // error() may only be read when there is no value, so a file that is served ends the test
        // here.
        ASSERT_FALSE(file.has_value());
        EXPECT_EQ(file.error().status, refusal.status) << file.error().reason;
    }
}

TEST_F(AssetFolderRule, RefusesBadRequestsAndAMissingFolder) {
    // Having no folder named at all gives 403, while a named folder that does not exist gives 404
    // below.
    EXPECT_EQ(resolve_asset_file(std::nullopt, at("results/qmv_1_1.png")).error().status, 403);
    EXPECT_EQ(resolve_asset_file(folder(), "results/qmv_1_1.png").error().status, 403);
    EXPECT_EQ(resolve_asset_file(folder(), "").error().status, 404);
    // The length of 8 keeps the NUL and what follows it; without it the string would end at "/a".
    EXPECT_EQ(resolve_asset_file(folder(), std::string("/a\0b.png", 8)).error().status, 404);
    EXPECT_EQ(resolve_asset_file(root_ / "gone", at("results/qmv_1_1.png")).error().status, 404);
}

TEST_F(AssetFolderRule, ReadsNoMoreThanItsLimit) {
    const auto file = *resolve_asset_file(folder(), at("results/qmv_1_1.png"));
    // "png bytes" is 9 bytes long, so a limit of 9 still fits. With 8 the read is refused as a
    // whole and no shortened content comes back.
    EXPECT_EQ(read_asset_file(file, 9).value(), "png bytes");
    EXPECT_EQ(read_asset_file(file, 8).error().status, 403);
}

TEST(AssetFolder, TakesOnlyAbsolutePaths) {
    AssetFolder folder;
    EXPECT_FALSE(folder.get().has_value());
    EXPECT_FALSE(folder.set("").has_value());
    EXPECT_FALSE(folder.set("relative/results").has_value());
    EXPECT_FALSE(folder.set(std::string("/a\0b", 4)).has_value());
    // Refused calls to set leave the folder unset.
    EXPECT_FALSE(folder.get().has_value());
    ASSERT_TRUE(folder.set("/home/u/Downloads").has_value());
    EXPECT_EQ(folder.get(), fs::path("/home/u/Downloads"));
    // The last one named counts.
    ASSERT_TRUE(folder.set("/data/results").has_value());
    EXPECT_EQ(folder.get(), fs::path("/data/results"));
}

TEST(AssetFolder, KnowsPictureNames) {
    for (const auto* name : {"a.png", "a.JPG", "a.jpeg", "a.gif", "a.webp", "a.bmp", "qmv_1_2.PNG"}) {
        EXPECT_TRUE(is_picture_name(name)) << name;
    }
    // The last extension decides, so "a.png.txt" is out, and ".png" is a name without any
    // extension. SVG is left out although it is an image format.
    for (const auto* name : {"a.txt", "png", ".png", "a.png.txt", "a.svg", ""}) {
        EXPECT_FALSE(is_picture_name(name)) << name;
    }
}

}  // namespace
}  // namespace vellara::shell
