// Starting other programs: always directly, with an argument vector (never
// through a shell), so every argument reaches the program unchanged and as
// exactly one argument.
//
// Every started program gets only standard input, output and error; all other
// descriptors of this process (its listening socket, its lock file, pipes of
// other children) are closed in the child before the program runs, whatever
// their close-on-exec flag says.
//
// Waiting for the end of a program without holding a thread: the child is
// watched through a pidfd (Linux 5.3 and later) registered with the caller's
// asio executor, so the wait is one more readiness event for the reactor.
// A pidfd needs no SIGCHLD handler, so it cannot disturb GLib or any other
// part of the process that waits for its own children. Where the kernel (or a
// container's seccomp profile) refuses pidfd_open, the wait falls back to
// asking `waitpid(WNOHANG)` on a short timer, which still holds no thread.
#pragma once

#include <sys/types.h>
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <expected>
#include <string>
#include <vector>

namespace vellara::platform {

// How a started program ended: its exit code, or the signal that ended it.
struct ProcessExit {
    int code = 0;    // valid when `signal` is 0
    int signal = 0;  // non-zero when a signal ended the program
    bool operator==(const ProcessExit&) const = default;
};

// A program and its arguments (not counting the program itself). A program
// name without "/" is looked up in PATH; any other is used as the path it is.
struct ProcessSpec {
    std::string program;
    std::vector<std::string> args;
};

// Starts the program with standard input inherited and standard output and
// error captured through pipes, reads both pipes to their end and drops what
// arrives, and completes when the program has ended and both pipes reached
// their end. The working folder and the environment are inherited. Nothing
// is bounded in time: a program that keeps running keeps the caller waiting.
// Error: the program could not be started or waited for, as
// "<system message> (os error N)".
asio::awaitable<std::expected<ProcessExit, std::string>> run_process_drained(ProcessSpec spec);

// Starts the program with standard input, output and error inherited and
// blocks the calling thread until it has ended. Same errors as above.
std::expected<ProcessExit, std::string> run_process_inherited(const ProcessSpec& spec);

// Starts the program with standard input reading /dev/null and standard
// output and error inherited, and returns its process id at once; the caller
// reaps it (waitpid). Same errors as above.
std::expected<pid_t, std::string> start_process_unwaited(const ProcessSpec& spec);

// The argument xdg-open gets for `path`: the path itself, or "./" and the
// path when it starts with "-" (which xdg-open would read as an option).
std::string file_manager_argument(const std::string& path);

// Opens a folder (or a file, or whatever the desktop makes of the text) with
// the desktop's default handler, `xdg-open`, giving `path` as its one
// argument (see `file_manager_argument`), and waits until xdg-open has
// ended; its exit code is not looked at. Error: xdg-open could not be
// started or waited for.
std::expected<void, std::string> open_with_file_manager(const std::string& path);

}  // namespace vellara::platform
