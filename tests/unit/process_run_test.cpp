#include "platform/process.hpp"
#include "script_test_support.hpp"
#include "test_limits.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

namespace vellara::platform {
namespace {

using namespace std::chrono_literals;
using testing::FakeEditor;
using testing::hang_limit;
using testing::read_file;
using testing::run_coroutine;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::write_executable;

using Ended = std::expected<ProcessExit, std::string>;

TEST(ProcessRun, PassesEachArgumentUnchangedAndGivesTheExitCode) {
    TempFolder folder;
    FakeEditor editor(folder.path());
    const std::vector<std::string> args = {
        "-execute", "$.evalFile(\"/a b/it's \\x\\\")", "", "*", "; rm -rf ~", "line\nbreak", "图片"};
    auto ended = run_coroutine(run_process_drained(ProcessSpec{editor.path(), args}));
    ASSERT_TRUE(ended.has_value()) << "the run did not end";
    ASSERT_TRUE(ended->has_value()) << ended->error();
    EXPECT_EQ(**ended, (ProcessExit{1, 0}));
    std::vector<std::string> expected = {editor.path()};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(editor.recorded(), expected);
}

TEST(ProcessRun, StartFailuresGiveTheSystemsErrorText) {
    TempFolder folder;
    testing::write_file(folder.path() / "plain.txt", "not a program");
    write_executable(folder.path() / "garbage", "\x01\x02 not an executable format\n");
    struct Case {
        std::string program;
        std::string error;
    };
    const Case cases[] = {
        {(folder.path() / "missing").string(), "No such file or directory (os error 2)"},
        {"", "No such file or directory (os error 2)"},
        {"vellara-no-such-program-in-path", "No such file or directory (os error 2)"},
        {(folder.path() / "plain.txt").string(), "Permission denied (os error 13)"},
        {folder.str(), "Permission denied (os error 13)"},
        // Never handed to a shell as a fallback.
        {(folder.path() / "garbage").string(), "Exec format error (os error 8)"},
    };
    // The name without a slash is looked up in a folder of the test's own: a
    // folder of the caller's PATH that this user may not search (another
    // user's, kept by su or runuser) gives "Permission denied", as execvp does.
    ScopedEnv path("PATH", folder.str().c_str());
    for (const auto& c : cases) {
        auto ended = run_coroutine(run_process_drained(ProcessSpec{c.program, {"-execute"}}));
        ASSERT_TRUE(ended.has_value()) << c.program;
        ASSERT_FALSE(ended->has_value()) << c.program;
        EXPECT_EQ(ended->error(), c.error) << c.program;
        EXPECT_EQ(run_process_inherited(ProcessSpec{c.program, {}}).error(), c.error) << c.program;
    }
}

TEST(ProcessRun, DrainsLargeOutputOnBothStreams) {
    TempFolder folder;
    // Far more than a pipe holds: a child whose output is not read would block for ever.
    const auto program = folder.path() / "chatty";
    write_executable(program, "#!/bin/sh\nhead -c 3000000 /dev/zero\nhead -c 3000000 /dev/zero >&2\nexit 7\n");
    auto ended = run_coroutine(run_process_drained(ProcessSpec{program.string(), {}}), hang_limit);
    ASSERT_TRUE(ended.has_value()) << "the run did not end";
    ASSERT_TRUE(ended->has_value()) << ended->error();
    EXPECT_EQ(**ended, (ProcessExit{7, 0}));
}

TEST(ProcessRun, WaitsForBothStreamsToEndNotOnlyForTheProcess) {
    TempFolder folder;
    // The program ends at once but leaves a child holding its output open
    // for a moment; the run ends only when that child has closed it.
    const auto program = folder.path() / "forks";
    const auto marker = folder.path() / "late-writer-done";
    write_executable(program, "#!/bin/sh\n(sleep 1; touch '" + marker.string() + "') &\nexit 0\n");
    auto ended = run_coroutine(run_process_drained(ProcessSpec{program.string(), {}}));
    ASSERT_TRUE(ended.has_value() && ended->has_value());
    EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST(ProcessRun, ReportsTheSignalThatEndedTheProgram) {
    TempFolder folder;
    const auto program = folder.path() / "killed";
    write_executable(program, "#!/bin/sh\nkill -TERM $$\n");
    auto ended = run_coroutine(run_process_drained(ProcessSpec{program.string(), {}}));
    ASSERT_TRUE(ended.has_value() && ended->has_value());
    EXPECT_EQ(**ended, (ProcessExit{0, SIGTERM}));
}

asio::awaitable<void> create_file_later(std::filesystem::path file) {
    asio::steady_timer timer(co_await asio::this_coro::executor, 200ms);
    co_await timer.async_wait(asio::use_awaitable);
    testing::write_file(file, "go");
}

TEST(ProcessRun, WaitingHoldsNoThread) {
    TempFolder folder;
    const auto go = folder.path() / "go";
    const auto verdict = folder.path() / "verdict";
    // The program waits (up to a minute) for a file that only another task
    // on the same single-threaded context creates: that task can run only if
    // the waiting run leaves the thread free.
    const auto program = folder.path() / "waits";
    write_executable(program, "#!/bin/sh\ni=0\nwhile [ ! -e '" + go.string() +
                                  "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
                                  "if [ -e '" +
                                  go.string() + "' ]; then echo seen > '" + verdict.string() +
                                  "'; else echo missed > '" + verdict.string() + "'; fi\n");
    asio::io_context io;
    std::optional<Ended> ended;
    asio::co_spawn(io, run_process_drained(ProcessSpec{program.string(), {}}),
                   [&ended](const std::exception_ptr&, Ended value) { ended = std::move(value); });
    asio::co_spawn(io, create_file_later(go), [](const std::exception_ptr&) {});
    io.run_for(2 * hang_limit);
    ASSERT_TRUE(ended.has_value() && ended->has_value());
    EXPECT_EQ(read_file(verdict), "seen\n");
}

TEST(ProcessRun, NoOtherDescriptorReachesTheProgram) {
    TempFolder folder;
    // A listening socket without close-on-exec, at a number no shell uses.
    const int socket_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(socket_fd, 0);
    ASSERT_EQ(::listen(socket_fd, 1), 0);
    const int leaky = ::fcntl(socket_fd, F_DUPFD, 50);
    ASSERT_GE(leaky, 50);
    ASSERT_EQ(::fcntl(leaky, F_GETFD) & FD_CLOEXEC, 0);
    const auto report = folder.path() / "fds";
    const auto program = folder.path() / "lists";
    write_executable(program, "#!/bin/sh\nif [ -e /proc/$$/fd/" + std::to_string(leaky) + " ]; then echo leaked > '" +
                                  report.string() + "'; else echo clean > '" + report.string() + "'; fi\n");
    auto drained = run_coroutine(run_process_drained(ProcessSpec{program.string(), {}}));
    ASSERT_TRUE(drained.has_value() && drained->has_value());
    EXPECT_EQ(read_file(report), "clean\n");
    ASSERT_TRUE(run_process_inherited(ProcessSpec{program.string(), {}}).has_value());
    EXPECT_EQ(read_file(report), "clean\n");
    ::close(leaky);
    ::close(socket_fd);
}

}  // namespace
}  // namespace vellara::platform
