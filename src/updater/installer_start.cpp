#include "updater/installer_start.hpp"

#include "platform/os_error.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>

namespace vellara::updater {
namespace {

int descriptor_limit() {
    const long limit = ::sysconf(_SC_OPEN_MAX);
    return limit > 0 ? static_cast<int>(std::min(limit, 65536L)) : 1024;
}

// Runs in forked children of a process with other threads, so only
// async-signal-safe calls: another thread may have held a lock (malloc's)
// at the fork that is never released here.
[[noreturn]] void exec_grandchild(const char* program, char* const* argv, int report_fd, int limit, int inherited_fd) {
    // Every descriptor but 0-2 (and the one to pass on) is closed by the
    // exec; the report pipe stays open until then so a failed exec can
    // still be reported.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3; fd < limit; ++fd) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    if (inherited_fd >= 0) {
        ::fcntl(inherited_fd, F_SETFD, 0);
    }
    sigset_t no_signals;
    sigemptyset(&no_signals);
    ::sigprocmask(SIG_SETMASK, &no_signals, nullptr);
    static_cast<void>(::signal(SIGPIPE, SIG_DFL));
    ::execv(program, argv);
    const int code = errno;
    // Nothing is left to do when the report cannot be written either.
    static_cast<void>(::write(report_fd, &code, sizeof code));
    ::_exit(127);
}

}  // namespace

std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                const std::vector<std::string>& args, int inherited_fd) {
    const std::string path = program.string();
    const auto fail = [&path](int code) {
        return std::unexpected("cannot start " + path + ": " + platform::os_error_text(code));
    };
    std::vector<std::string> owned{path};
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(owned.size() + 1);
    for (auto& text : owned) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    const int limit = descriptor_limit();

    std::array<int, 2> report{};
    if (::pipe2(report.data(), O_CLOEXEC) != 0) {
        return fail(errno);
    }
    // Two forks: the middle child ends at once, so the installer is handed
    // to another parent and never waits as our zombie.
    const pid_t middle = ::fork();
    if (middle < 0) {
        const int code = errno;
        ::close(report[0]);
        ::close(report[1]);
        return fail(code);
    }
    if (middle == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild < 0) {
            const int code = errno;
            static_cast<void>(::write(report[1], &code, sizeof code));
            ::_exit(1);
        }
        if (grandchild == 0) {
            exec_grandchild(owned.front().c_str(), argv.data(), report[1], limit, inherited_fd);
        }
        ::_exit(0);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe reaches its end when the installer's exec succeeded (the
    // descriptor closes with it), or carries the reason it failed.
    int code = 0;
    ssize_t got = ::read(report[0], &code, sizeof code);
    while (got < 0 && errno == EINTR) {
        got = ::read(report[0], &code, sizeof code);
    }
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof code)) {
        return fail(code);
    }
    return {};
}

}  // namespace vellara::updater
