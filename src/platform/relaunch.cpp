#include "platform/relaunch.hpp"

#include "platform/os_error.hpp"

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>

namespace vellara::platform {
namespace {

// Highest descriptor number the child closes when close_range is missing.
int descriptor_limit() {
    const long limit = ::sysconf(_SC_OPEN_MAX);
    return limit > 0 ? static_cast<int>(std::min(limit, 65536L)) : 1024;
}

// Runs in the forked child, so it uses only async-signal-safe calls: the
// parent has other threads, and one of them may hold a lock (malloc's, say)
// that would never be released in the child.
[[noreturn]] void wait_then_exec(pid_t parent, const char* program, char* const* argv, int limit) {
    if (::close_range(3, ~0U, 0) != 0) {
        for (int fd = 3; fd < limit; ++fd) {
            ::close(fd);
        }
    }
    ::setsid();
    sigset_t no_signals;
    sigemptyset(&no_signals);
    ::sigprocmask(SIG_SETMASK, &no_signals, nullptr);
    static_cast<void>(::signal(SIGPIPE, SIG_DFL));
    // Our parent is the process being replaced; once it has ended this child
    // is handed to another parent and getppid changes.
    const timespec pause{0, 20'000'000};
    while (::getppid() == parent) {
        ::nanosleep(&pause, nullptr);
    }
    ::execv(program, argv);
    ::_exit(127);
}

}  // namespace

std::expected<void, std::string> start_after_exit(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args) {
    const std::string path = program.string();
    if (::access(path.c_str(), X_OK) != 0) {
        return std::unexpected("cannot start " + path + ": " + os_error_text(errno));
    }
    // Everything the child needs is made before the fork.
    std::vector<std::string> owned{path};
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(owned.size() + 1);
    for (auto& text : owned) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    const int limit = descriptor_limit();
    const pid_t parent = ::getpid();

    const pid_t child = ::fork();
    if (child < 0) {
        return std::unexpected("cannot start " + path + ": " + os_error_text(errno));
    }
    if (child == 0) {
        wait_then_exec(parent, owned.front().c_str(), argv.data(), limit);
    }
    return {};
}

}  // namespace vellara::platform
