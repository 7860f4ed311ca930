// The grants behind the app origin's file addresses: a page fetches a file
// only under a random token the bridge gave its own web view, once.
#include "shell/file_grants.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace vellara::shell {
namespace {

// The folder name holds the process id and the test's name, so tests running at the same time do
// not share one. SetUp clears it first in case an earlier run left it behind.
class FileGrantsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ =
            std::filesystem::temp_directory_path() / ("vellara-file-grants-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        // The size of 300 bytes is what the limits below are measured against: 1000 admits the
        // file, 299 does not.
        std::ofstream(dir_ / "picture.png", std::ios::binary) << std::string(300, 'p');
        picture_ = (dir_ / "picture.png").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
    std::string picture_;
    FileGrants grants_;
    // Views are told apart by address alone. Both hold 0, so comparing the values instead would
    // let view_b_ use a grant of view_a_ and fail the first test.
    const int view_a_ = 0;
    const int view_b_ = 0;
};

TEST_F(FileGrantsTest, ServesAGrantedFileOnceToTheViewThatAsked) {
    const auto offer = grants_.offer(picture_, &view_a_, 1000);
    ASSERT_TRUE(offer) << offer.error();
    EXPECT_EQ(offer->size, 300U);
    ASSERT_TRUE(offer->token);
    EXPECT_EQ(offer->token->size(), 64U);
    // Another view cannot use it, and leaves it in place.
    EXPECT_EQ(grants_.take(*offer->token, &view_b_), std::nullopt);
    // The right view gets the path and uses the grant up, so the same call gives nothing the
    // second time.
    EXPECT_EQ(grants_.take(*offer->token, &view_a_), picture_);
    EXPECT_EQ(grants_.take(*offer->token, &view_a_), std::nullopt);
    // Neither an empty token nor the path itself stands in for a token.
    EXPECT_EQ(grants_.take("", &view_a_), std::nullopt);
    EXPECT_EQ(grants_.take(picture_, &view_a_), std::nullopt);
}

TEST_F(FileGrantsTest, GivesTheSizeButNoAddressAboveTheLimit) {
    // One byte below the file's size. The offer still succeeds and tells the size, so a caller can
    // tell a file that is too large from one it cannot read.
    const auto offer = grants_.offer(picture_, &view_a_, 299);
    ASSERT_TRUE(offer) << offer.error();
    EXPECT_EQ(offer->size, 300U);
    EXPECT_EQ(offer->token, std::nullopt);
}

TEST_F(FileGrantsTest, RefusesWhatIsNoRegularFile) {
    EXPECT_EQ(grants_.offer("/dev/zero", &view_a_, 1000).error(), "cannot read /dev/zero: not a regular file");
    EXPECT_EQ(grants_.offer(dir_.string(), &view_a_, 1000).error(),
              "cannot read " + dir_.string() + ": not a regular file");
    const auto missing = (dir_ / "gone.png").string();
    EXPECT_EQ(grants_.offer(missing, &view_a_, 1000).error(),
              "cannot read " + missing + ": No such file or directory (os error 2)");
}

TEST_F(FileGrantsTest, KeepsOnlyTheNewestGrantsEachWithItsOwnToken) {
    std::vector<std::string> tokens;
    // One offer more than fits pushes out exactly the oldest grant: tokens[0] is gone, and
    // tokens[1] is now the oldest that still works.
    for (std::size_t i = 0; i < FileGrants::capacity + 1; ++i) {
        tokens.push_back(*grants_.offer(picture_, &view_a_, 1000)->token);
    }
    // A set drops duplicates, so equal sizes mean that every offer of the same path made a
    // different token.
    EXPECT_EQ(std::set<std::string>(tokens.begin(), tokens.end()).size(), tokens.size());
    EXPECT_EQ(grants_.take(tokens.front(), &view_a_), std::nullopt);
    EXPECT_EQ(grants_.take(tokens.back(), &view_a_), picture_);
    EXPECT_EQ(grants_.take(tokens[1], &view_a_), picture_);
}

}  // namespace
}  // namespace vellara::shell
