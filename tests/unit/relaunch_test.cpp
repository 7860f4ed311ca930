/*
 * Checks that start_after_exit reports a program it cannot start at once, and otherwise holds the
 * start back until its caller has ended. The second test forks a process that plays the old
 * program: it takes a lock, asks for the relaunch and exits with a code telling what it saw. The
 * test process then waits for the new program's marker file and tries the lock itself.
 */
#include "platform/relaunch.hpp"
#include "test_limits.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

using vellara::platform::start_after_exit;

namespace {

std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class Relaunch : public ::testing::Test {
protected:
    void SetUp() override {
        // An array and not a literal, as mkdtemp writes the name it chose over the X's.
        char pattern[] = "/tmp/vellara-relaunch-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(Relaunch, RefusesAProgramThatIsNotExecutable) {
    auto started = start_after_exit(dir_ / "missing", {});
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(),
              "cannot start " + (dir_ / "missing").string() + ": No such file or directory (os error 2)");
}

// The process to replace holds a lock as the program does; the new program
// starts only after that process has ended, gets its arguments, and finds
// the lock free while it runs.
TEST_F(Relaunch, StartsTheProgramOnlyAfterThisProcessEndedWithNothingOfOursHeld) {
    const auto program = dir_ / "program";
    const auto marker = dir_ / "started";
    const auto lock_file = dir_ / "app.lock";
    // The stream is a temporary, closed at the end of this statement: a file still open for
    // writing cannot be executed. The script writes its pid and arguments to a side file and
    // renames it, so the marker is complete once it exists. The sleep keeps the program alive
    // while the lock is tried.
    std::ofstream(program) << "#!/bin/sh\n"
                              "printf '%s\\n' \"$$\" \"$@\" > \"$1.part\" && mv \"$1.part\" \"$1\"\n"
                              "sleep 5\n";
    ::chmod(program.c_str(), 0755);

    const pid_t old_process = ::fork();
    ASSERT_GE(old_process, 0);
    if (old_process == 0) {
        // Opened after the fork, so that the test process has no copy of this descriptor that
        // would itself keep the lock.
        const int lock = ::open(lock_file.c_str(), O_WRONLY | O_CREAT, 0600);  // inherited by a fork
        if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
            ::_exit(2);
        }
        if (!start_after_exit(program, {marker.string(), "second arg"})) {
            ::_exit(3);
        }
        ::usleep(300'000);
        ::_exit(std::filesystem::exists(marker) ? 4 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(old_process, &status, 0), old_process);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "2: no lock, 3: not started, 4: started before the old process ended";

    const auto deadline = std::chrono::steady_clock::now() + vellara::testing::hang_limit;
    // The new program is no child of this process, so waitpid cannot tell of it; the marker can.
    while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(std::filesystem::exists(marker));
    std::istringstream lines(read_text(marker));
    std::string pid_text;
    std::string first;
    std::string second;
    std::getline(lines, pid_text);
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_EQ(first, marker.string());
    EXPECT_EQ(second, "second arg");

    // A flock belongs to the open file, which inherited descriptors share. This separate open is
    // therefore refused if the new program still has the old descriptor.
    const int lock = ::open(lock_file.c_str(), O_WRONLY);
    ASSERT_GE(lock, 0);
    EXPECT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0) << "the new program holds the old process's lock";
    ::close(lock);
    ::kill(static_cast<pid_t>(std::stol(pid_text)), SIGTERM);
}

}  // namespace
