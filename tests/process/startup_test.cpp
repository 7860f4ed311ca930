// Start-up of the real program: the single-instance lock and the wait for the
// message port. The program runs without a display, so every run that gets
// past the port ends when the shell cannot open its windows.
#include "child_process.hpp"
#include "platform/instance_lock.hpp"
#include "test_limits.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <filesystem>

using namespace std::chrono_literals;
using vellara::testing::ChildProcess;
using vellara::testing::hang_limit;

namespace {

class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ =
            std::filesystem::temp_directory_path() / ("vellara-startup-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Where the program keeps its lock with TMPDIR at `dir_`: in its own
    // private folder there.
    std::filesystem::path lock_file() const {
        const auto folder = dir_ / ("vellara-" + std::to_string(::geteuid()));
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        return folder / "app.lock";
    }

    // An environment with every folder inside the test's own and no display.
    std::map<std::string, std::string> environment() const {
        return {{"TMPDIR", dir_.string()},
                {"HOME", dir_.string()},
                {"XDG_DATA_HOME", (dir_ / "data").string()},
                {"PATH", "/usr/bin:/bin"}};
    }

    std::filesystem::path dir_;
};

}  // namespace

TEST_F(Startup, ASecondInstanceStopsAtTheLockWithExitCodeZero) {
    vellara::platform::InstanceLock first;  // this test process is the first instance
    ASSERT_EQ(first.acquire(lock_file()), vellara::platform::InstanceLock::Outcome::acquired);

    ChildProcess second(VELLARA_BINARY, environment());
    EXPECT_EQ(second.wait_for_exit(hang_limit), 0);
    EXPECT_NE(second.output().find("程序已经在运行中。"), std::string::npos) << second.output();
    EXPECT_EQ(second.output().find("服务器监听在"), std::string::npos);
}

TEST_F(Startup, AnUnopenableLockFileEndsWithExitCodeOne) {
    auto env = environment();
    env["TMPDIR"] = (dir_ / "missing" / "folder").string();
    ChildProcess child(VELLARA_BINARY, env);
    EXPECT_EQ(child.wait_for_exit(hang_limit), 1);
    EXPECT_NE(child.output().find("Error: No such file or directory (os error 2)"), std::string::npos)
        << child.output();
}

// The temporary folder itself is shared: a lock held there (by another
// user's instance, or anyone's "app.lock") is not this user's.
TEST_F(Startup, ALockInTheSharedTemporaryFolderDoesNotStopTheStart_Port9313) {
    vellara::platform::InstanceLock shared;
    ASSERT_EQ(shared.acquire(dir_ / "app.lock"), vellara::platform::InstanceLock::Outcome::acquired);
    ChildProcess child(VELLARA_BINARY, environment());
    EXPECT_TRUE(child.wait_for_line("服务器监听在 127.0.0.1:9313", hang_limit)) << child.output();
    EXPECT_EQ(child.output().find("程序已经在运行中。"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat((dir_ / ("vellara-" + std::to_string(::geteuid()))).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700U);
}

TEST_F(Startup, APrivateFolderOthersCanEnterEndsWithExitCodeOne) {
    const auto folder = dir_ / ("vellara-" + std::to_string(::geteuid()));
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0777);
    ChildProcess child(VELLARA_BINARY, environment());
    EXPECT_EQ(child.wait_for_exit(hang_limit), 1);
    EXPECT_NE(child.output().find("Error: the temporary folder " + folder.string() +
                                  " is not private: other users may use it (mode 0777)"),
              std::string::npos)
        << child.output();
    EXPECT_FALSE(std::filesystem::exists(folder / "app.lock"));
}

TEST_F(Startup, ALockFileLeftByAnEndedInstanceIsTakenAgain_Port9313) {
    {
        vellara::platform::InstanceLock earlier;
        ASSERT_EQ(earlier.acquire(lock_file()), vellara::platform::InstanceLock::Outcome::acquired);
    }
    ASSERT_TRUE(std::filesystem::exists(lock_file()));
    ChildProcess child(VELLARA_BINARY, environment());
    EXPECT_TRUE(child.wait_for_line("服务器监听在 127.0.0.1:9313", hang_limit)) << child.output();
    EXPECT_EQ(child.output().find("程序已经在运行中。"), std::string::npos);
}

TEST_F(Startup, TheDevelopmentSwitchSkipsTheLockEvenWhenEmpty_Port9313) {
    for (const std::string value : {"", "1"}) {
        vellara::platform::InstanceLock held;
        ASSERT_EQ(held.acquire(lock_file()), vellara::platform::InstanceLock::Outcome::acquired);
        auto env = environment();
        env["APP_DEBUG"] = value;
        ChildProcess child(VELLARA_BINARY, env);
        EXPECT_TRUE(child.wait_for_line("开发环境中运行，跳过锁文件检查。", hang_limit)) << child.output();
        EXPECT_TRUE(child.wait_for_line("服务器监听在 127.0.0.1:9313", hang_limit)) << child.output();
        EXPECT_EQ(child.output().find("程序已经在运行中。"), std::string::npos);
    }
}

// A value that is not valid UTF-8 is no text: the switch counts as unset and
// the lock is taken (here it is held, so the start stops there).
TEST_F(Startup, ADevelopmentSwitchThatIsNotUtf8CountsAsUnset) {
    vellara::platform::InstanceLock first;
    ASSERT_EQ(first.acquire(lock_file()), vellara::platform::InstanceLock::Outcome::acquired);
    for (const std::string value : {"\xff", "debug\xc3", "\xed\xa0\x80"}) {
        auto env = environment();
        env["APP_DEBUG"] = value;
        ChildProcess child(VELLARA_BINARY, env);
        EXPECT_EQ(child.wait_for_exit(hang_limit), 0);
        EXPECT_NE(child.output().find("程序已经在运行中。"), std::string::npos) << child.output();
        EXPECT_EQ(child.output().find("开发环境中运行"), std::string::npos) << child.output();
    }
}

TEST_F(Startup, ATakenPortIsAwaitedAndBoundAtTheFirstRetryAfterItsRelease_Port9313) {
    const std::string waiting = "端口 9313 被占用，等待释放...";
    const std::string listening = "服务器监听在 127.0.0.1:9313";
    asio::io_context io;
    auto taken = std::make_unique<asio::ip::tcp::acceptor>(
        io, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 9313));
    auto env = environment();
    env["APP_DEBUG"] = "";
    ChildProcess child(VELLARA_BINARY, env);
    ASSERT_TRUE(child.wait_for_line(waiting, hang_limit)) << child.output();
    // Still waiting, and saying so again, after the next retry.
    ASSERT_TRUE(child.wait_for_line(waiting, hang_limit)) << child.output();
    EXPECT_EQ(child.output().find("服务器监听在"), std::string::npos);

    // Released: the retry that follows binds. Only an attempt already under
    // way at the release may still find the port taken, however slow the
    // machine is.
    child.read_printed();
    const std::size_t released_at = child.output().size();
    taken.reset();
    ASSERT_TRUE(child.wait_for_line(listening, hang_limit)) << child.output();
    const std::string after = child.output().substr(released_at);
    std::size_t refusals = 0;
    for (std::size_t at = after.find(waiting); at < after.find(listening); at = after.find(waiting, at + 1)) {
        ++refusals;
    }
    EXPECT_LE(refusals, 1U) << after;
}
