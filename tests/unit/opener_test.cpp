#include "platform/opener.hpp"
#include "test_limits.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using vellara::platform::check_web_address;
using vellara::platform::open_url;
// The wait for the opener's verdict where it ends on its own: it ends the
// wait as soon as the opener has exited.
constexpr auto verdict_wait = std::chrono::milliseconds(vellara::testing::hang_limit);

namespace {

TEST(WebAddress, AcceptsOnlyHttpAndHttpsWithAHost) {
    struct Case {
        std::string url;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"http://example.com", true},
        {"https://example.com/help?topic=a&b=c#top", true},
        {"HTTPS://Example.com/", true},
        {"https://127.0.0.1:8790/api", true},
        {"https://user@example.com/", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com/", false},
        {"mailto:someone@example.com", false},
        {"/usr/bin/xterm", false},
        {"--help", false},
        {"", false},
        {"http://", false},
        {"https:///etc/passwd", false},
        {"http:/example.com", false},
        {"httpx://example.com", false},
        {" https://example.com", false},
        {"https://exa mple.com", false},
        {"https://example.com/\n--new-window", false},
        {std::string("https://example.com/\0x", 22), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_web_address(c.url).has_value(), c.accepted) << '"' << c.url << '"';
    }
    EXPECT_EQ(check_web_address("file:///etc/passwd").error(),
              "only http and https addresses can be opened: file:///etc/passwd");
}

// A fake xdg-open first on PATH that writes its arguments (count first) to a
// log and exits with a chosen status; restores PATH afterwards.
class FakeOpener : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vellara-opener-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        log_ = dir_ / "log";
        const char* path = std::getenv("PATH");
        old_path_ = path != nullptr ? path : "";
        ::setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
        ::setenv("OPENER_LOG", log_.c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", old_path_.c_str(), 1);
        ::unsetenv("OPENER_LOG");
        std::filesystem::remove_all(dir_);
    }
    void write_opener(const std::string& body) {
        const auto file = dir_ / "xdg-open";
        std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
        ::chmod(file.c_str(), 0755);
    }
    std::string log_text() const {
        std::ifstream in(log_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path dir_;
    std::filesystem::path log_;
    std::string old_path_;
};

TEST_F(FakeOpener, PassesTheAddressAsOneUntouchedArgument) {
    write_opener(R"(printf '%s\n' "$#" "$@" > "$OPENER_LOG")");
    const std::string url = "https://example.com/a?q=$(touch%20x);b='c'&d=`id`|e";
    ASSERT_TRUE(open_url(url, verdict_wait).has_value());
    EXPECT_EQ(log_text(), "1\n" + url + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "x"));
}

TEST_F(FakeOpener, NeverStartsTheOpenerForARefusedAddress) {
    write_opener(R"(printf '%s\n' "$@" > "$OPENER_LOG")");
    auto opened = open_url("file:///etc/passwd", verdict_wait);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), "only http and https addresses can be opened: file:///etc/passwd");
    EXPECT_FALSE(std::filesystem::exists(log_));
}

TEST_F(FakeOpener, ReportsAFailingOpenerAsAnError) {
    write_opener("exit 4");
    auto opened = open_url("https://example.com/", verdict_wait);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), "xdg-open could not open https://example.com/ (exit status 4)");
}

TEST_F(FakeOpener, CountsAnOpenerStillRunningAfterTheWaitAsOpened) {
    // The opener runs while the hold file is there: until the test lets it
    // end, or its folder goes. A call that waited for its end would never
    // come back by itself.
    const auto hold = dir_ / "hold";
    std::ofstream(hold) << "hold\n";
    write_opener(R"(echo started > "$OPENER_LOG"; while [ -e "$OPENER_HOLD" ]; do sleep 0.05; done)");
    ::setenv("OPENER_HOLD", hold.c_str(), 1);
    auto opened = std::async(std::launch::async, [] { return open_url("https://example.com/", 300ms); });
    const bool came_back = opened.wait_for(vellara::testing::hang_limit) == std::future_status::ready;
    std::filesystem::remove(hold);
    ::unsetenv("OPENER_HOLD");
    ASSERT_TRUE(came_back) << "open_url waited for the opener to end";
    EXPECT_TRUE(opened.get().has_value());
}

TEST_F(FakeOpener, ReportsAMissingOpener) {
    ::setenv("PATH", dir_.c_str(), 1);  // holds no xdg-open
    auto opened = open_url("https://example.com/", verdict_wait);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), "cannot start xdg-open: No such file or directory (os error 2)");
}

// A browser started by the opener outlives us; it must not hold our
// descriptors (the single-instance lock, the message port).
TEST_F(FakeOpener, LeavesNoDescriptorOfOursToTheOpener) {
    const int fd = ::open((dir_ / "held").c_str(), O_WRONLY | O_CREAT, 0600);  // no O_CLOEXEC
    ASSERT_GE(fd, 3);
    ::setenv("HELD_FD", std::to_string(fd).c_str(), 1);
    write_opener(R"(if [ -e /proc/$$/fd/$HELD_FD ]; then echo open; else echo closed; fi > "$OPENER_LOG")");
    ASSERT_TRUE(open_url("https://example.com/", verdict_wait).has_value());
    ::close(fd);
    ::unsetenv("HELD_FD");
    EXPECT_EQ(log_text(), "closed\n");
}

}  // namespace
