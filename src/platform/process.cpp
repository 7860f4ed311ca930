#include "platform/process.hpp"

#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <array>
#include <asio/error.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <utility>

extern char** environ;  // NOLINT: the process environment, handed on unchanged

namespace vellara::platform {
namespace {

using namespace std::chrono_literals;

// How often the fallback wait asks whether the child has ended.
constexpr auto exit_poll_interval = 20ms;

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

// A descriptor numbered 0, 1 or 2 (possible when this process runs with a
// standard stream closed) is moved above 2, so that the child's dup2 onto
// its standard streams always makes a fresh descriptor without close-on-exec.
std::expected<UniqueFd, int> above_standard_streams(UniqueFd fd) {
    if (fd.get() > 2) {
        return fd;
    }
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) {
        return std::unexpected(errno);
    }
    return UniqueFd(moved);
}

std::expected<Pipe, int> make_pipe() {
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
        return std::unexpected(errno);
    }
    UniqueFd read_end(ends[0]);
    UniqueFd write_end(ends[1]);
    auto read_moved = above_standard_streams(std::move(read_end));
    if (!read_moved) {
        return std::unexpected(read_moved.error());
    }
    auto write_moved = above_standard_streams(std::move(write_end));
    if (!write_moved) {
        return std::unexpected(write_moved.error());
    }
    return Pipe{std::move(*read_moved), std::move(*write_moved)};
}

// Owns the posix_spawn set-up objects for one start.
class SpawnSetup {
public:
    SpawnSetup() = default;
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    SpawnSetup(SpawnSetup&&) = delete;
    SpawnSetup& operator=(SpawnSetup&&) = delete;
    ~SpawnSetup() {
        if (actions_ready_) {
            posix_spawn_file_actions_destroy(&actions_);
        }
        if (attributes_ready_) {
            posix_spawnattr_destroy(&attributes_);
        }
    }

    // Standard input reads /dev/null when `null_input`; standard output and
    // error go to `output` and `errors` when they are not -1 (otherwise they
    // are inherited); every descriptor from 3 on is
    // closed in the child; the child starts with no blocked signal and with
    // SIGPIPE at its default action.
    int prepare(int output, int errors, bool null_input = false) {
        if (const int rc = posix_spawn_file_actions_init(&actions_); rc != 0) {
            return rc;
        }
        actions_ready_ = true;
        if (null_input) {
            if (const int rc = posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
                rc != 0) {
                return rc;
            }
        }
        if (output >= 0) {
            if (const int rc = posix_spawn_file_actions_adddup2(&actions_, output, STDOUT_FILENO); rc != 0) {
                return rc;
            }
        }
        if (errors >= 0) {
            if (const int rc = posix_spawn_file_actions_adddup2(&actions_, errors, STDERR_FILENO); rc != 0) {
                return rc;
            }
        }
        if (const int rc = posix_spawn_file_actions_addclosefrom_np(&actions_, 3); rc != 0) {
            return rc;
        }
        if (const int rc = posix_spawnattr_init(&attributes_); rc != 0) {
            return rc;
        }
        attributes_ready_ = true;
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigmask(&attributes_, &none);
        posix_spawnattr_setsigdefault(&attributes_, &defaults);
        return posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }

    // posix_spawnp reports a failed exec (no such file, no permission, not
    // an executable format) as its own result, and never retries a file it
    // cannot execute through /bin/sh.
    int spawn(const ProcessSpec& spec, pid_t& pid) {
        // posix_spawnp takes `char* const argv[]` for C's sake and never
        // writes through it.
        std::vector<char*> argv;
        argv.reserve(spec.args.size() + 2);
        argv.push_back(const_cast<char*>(spec.program.c_str()));  // NOLINT(cppcoreguidelines-pro-type-const-cast)
        for (const auto& arg : spec.args) {
            argv.push_back(const_cast<char*>(arg.c_str()));  // NOLINT(cppcoreguidelines-pro-type-const-cast)
        }
        argv.push_back(nullptr);
        return posix_spawnp(&pid, spec.program.c_str(), &actions_, &attributes_, argv.data(), environ);
    }

private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attributes_{};
    bool actions_ready_ = false;
    bool attributes_ready_ = false;
};

std::expected<pid_t, std::string> start(const ProcessSpec& spec, int output, int errors, bool null_input = false) {
    SpawnSetup setup;
    if (const int rc = setup.prepare(output, errors, null_input); rc != 0) {
        return std::unexpected(os_error_text(rc));
    }
    pid_t pid = 0;
    if (const int rc = setup.spawn(spec, pid); rc != 0) {
        return std::unexpected(os_error_text(rc));
    }
    return pid;
}

ProcessExit exit_of(int status) {
    if (WIFSIGNALED(status)) {
        return ProcessExit{0, WTERMSIG(status)};
    }
    return ProcessExit{WEXITSTATUS(status), 0};
}

// Reads the pipe to its end and drops what arrives.
asio::awaitable<void> drain(asio::posix::stream_descriptor pipe) {
    std::array<char, 4096> chunk{};
    for (;;) {
        asio::error_code error;
        co_await pipe.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, error));
        if (error) {
            co_return;
        }
    }
}

// Waits until the child has ended and reaps it. A pidfd becomes readable
// when the child ends; without one, the child is asked on a timer.
asio::awaitable<std::expected<ProcessExit, std::string>> wait_for_exit(pid_t pid) {
    const auto executor = co_await asio::this_coro::executor;
    // Called through syscall(): glibc 2.36 declares pidfd_open without C linkage.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        asio::posix::stream_descriptor watch(executor);
        asio::error_code error;
        watch.assign(pidfd, error);
        if (error) {
            ::close(pidfd);
        } else {
            co_await watch.async_wait(asio::posix::stream_descriptor::wait_read,
                                      asio::redirect_error(asio::use_awaitable, error));
        }
    }
    asio::steady_timer timer(executor);
    for (;;) {
        int status = 0;
        const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
        if (reaped == pid) {
            co_return exit_of(status);
        }
        if (reaped < 0 && errno != EINTR) {
            co_return std::unexpected(os_error_text(errno));
        }
        if (reaped == 0) {
            timer.expires_after(exit_poll_interval);
            asio::error_code error;
            co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
        }
    }
}

}  // namespace

asio::awaitable<std::expected<ProcessExit, std::string>> run_process_drained(ProcessSpec spec) {
    using namespace asio::experimental::awaitable_operators;
    const auto executor = co_await asio::this_coro::executor;

    // One pipe for each captured stream, so that each can be read to its own end.
    auto output = make_pipe();
    if (!output) {
        co_return std::unexpected(os_error_text(output.error()));
    }
    auto errors = make_pipe();
    if (!errors) {
        co_return std::unexpected(os_error_text(errors.error()));
    }

    auto pid = start(spec, output->write_end.get(), errors->write_end.get());
    if (!pid) {
        co_return std::unexpected(pid.error());
    }
    // Only the child writes to the pipes now: closing our write ends lets
    // each pipe reach its end when the child (and any program it started
    // with the same streams) has closed them.
    output->write_end.reset();
    errors->write_end.reset();

    asio::posix::stream_descriptor output_pipe(executor);
    asio::posix::stream_descriptor error_pipe(executor);
    asio::error_code error;
    output_pipe.assign(output->read_end.release(), error);
    if (!error) {
        error_pipe.assign(errors->read_end.release(), error);
    }
    if (error) {
        // Cannot happen for a fresh pipe; the child is still reaped.
        co_return co_await wait_for_exit(*pid);
    }
    co_return co_await (drain(std::move(output_pipe)) && drain(std::move(error_pipe)) && wait_for_exit(*pid));
}

std::expected<ProcessExit, std::string> run_process_inherited(const ProcessSpec& spec) {
    auto pid = start(spec, -1, -1);
    if (!pid) {
        return std::unexpected(pid.error());
    }
    for (;;) {
        int status = 0;
        const pid_t reaped = ::waitpid(*pid, &status, 0);
        if (reaped == *pid) {
            return exit_of(status);
        }
        if (reaped < 0 && errno != EINTR) {
            return std::unexpected(os_error_text(errno));
        }
    }
}

std::expected<pid_t, std::string> start_process_unwaited(const ProcessSpec& spec) { return start(spec, -1, -1, true); }

std::string file_manager_argument(const std::string& path) {
    // xdg-open takes a word that starts with "-" for an option (and knows
    // no "--"): "./-x" names the same relative path without that risk.
    return path.starts_with('-') ? "./" + path : path;
}

std::expected<void, std::string> open_with_file_manager(const std::string& path) {
    auto ended = run_process_inherited(ProcessSpec{"xdg-open", {file_manager_argument(path)}});
    if (!ended) {
        return std::unexpected(ended.error());
    }
    return {};
}

}  // namespace vellara::platform
