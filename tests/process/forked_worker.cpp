/*
 * Runs a function in a forked copy of the test process and exchanges lines with it over two pipes.
 * Both sides send with write_line and keep a buffer from which take_line cuts complete lines, so a
 * line may arrive in pieces, or several in one read. The worker ends when the body returns or
 * throws, when its input closes while it waits for a line, or when the parent kills it or dies.
 */
#include "forked_worker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>

namespace vellara::testing {
namespace {

int thread_count() {
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) {
        return -1;
    }
    int count = 0;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    ::closedir(tasks);
    return count;
}

void write_line(int fd, const std::string& line) {
    const std::string text = line + "\n";
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = ::write(fd, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return;
        }
        written += static_cast<std::size_t>(count);
    }
}

// Takes one line out of `buffer`, if it holds one.
std::optional<std::string> take_line(std::string& buffer) {
    const auto end = buffer.find('\n');
    if (end == std::string::npos) {
        return std::nullopt;
    }
    std::string line = buffer.substr(0, end);
    buffer.erase(0, end + 1);
    return line;
}

}  // namespace

std::string WorkerLine::receive() {
    for (;;) {
        if (auto line = take_line(buffer_)) {
            return *line;
        }
        char chunk[256];
        const ssize_t count = ::read(in_, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            ::_exit(0);  // the test has gone
        }
        buffer_.append(chunk, static_cast<std::size_t>(count));
    }
}

void WorkerLine::send(const std::string& line) { write_line(out_, line); }

ForkedWorker::ForkedWorker(const std::function<void(WorkerLine& test)>& body) {
    // fork copies only the calling thread; a mutex held by another thread would stay locked in the
    // child. A count of -1, when /proc cannot be read, stops here as well.
    if (thread_count() != 1) {
        return;
    }
    // down carries lines to the worker, up brings them back.
    int down[2];
    int up[2];
    if (::pipe2(down, O_CLOEXEC) != 0) {
        return;
    }
    if (::pipe2(up, O_CLOEXEC) != 0) {
        ::close(down[0]);
        ::close(down[1]);
        return;
    }
    // Taken before the fork: if the parent dies before prctl runs, no signal comes, but getppid
    // then no longer gives this pid.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) {
            ::_exit(0);
        }
        // Only its own ends stay open: another worker's pipes or files must
        // not stay open in this one.
        const int in = ::fcntl(down[0], F_DUPFD_CLOEXEC, 1000);
        // F_DUPFD_CLOEXEC takes the lowest free number from the given one up. With 1000 and 1001
        // free, the copies sit exactly between the two ranges closed next.
        const int out = ::fcntl(up[1], F_DUPFD_CLOEXEC, 1001);
        ::close_range(3, 999, 0);
        ::close_range(1002, ~0U, 0);
        WorkerLine line(in, out);
        // Leaving through _exit keeps the child from returning into the test's copied stack,
        // running its exit handlers or flushing stdio buffers copied from the parent.
        try {
            body(line);
        } catch (const std::exception&) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(down[0]);
    ::close(up[1]);
    // from_child_ reports its end only when no write end is open any more, hence the close of
    // up[1] above.
    to_child_ = down[1];
    from_child_ = up[0];
    if (pid_ < 0) {
        pid_ = -1;
    }
}

ForkedWorker::~ForkedWorker() {
    kill();
    if (to_child_ >= 0) {
        ::close(to_child_);
    }
    if (from_child_ >= 0) {
        ::close(from_child_);
    }
}

void ForkedWorker::send(const std::string& line) { write_line(to_child_, line); }

std::optional<std::string> ForkedWorker::receive(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The buffer is checked before the time, so a line that was already read is returned even
        // with a limit of 0.
        if (auto line = take_line(buffer_)) {
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd watched{from_child_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&watched, 1, static_cast<int>(left.count())) <= 0) {
            return std::nullopt;
        }
        char chunk[256];
        const ssize_t count = ::read(from_child_, chunk, sizeof chunk);
        if (count <= 0) {
            return std::nullopt;
        }
        buffer_.append(chunk, static_cast<std::size_t>(count));
    }
}

void ForkedWorker::kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        // Makes a second call, such as the destructor's after an explicit kill, do nothing instead
        // of signalling a pid that may be in use again.
        pid_ = -1;
    }
}

}  // namespace vellara::testing
