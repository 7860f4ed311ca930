/*
 * Runs a program with its standard output and error joined in one pipe and collects what it
 * prints. read_some is the single place that reads the pipe: it appends to output_ and sets eof_,
 * and the waiting methods call it in loops under their own limits. Reading goes on while waiting
 * for the exit too, because a child that fills the pipe would block and never end.
 */
#include "child_process.hpp"

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <thread>

namespace vellara::testing {

ChildProcess::ChildProcess(const std::string& program, const std::map<std::string, std::string>& environment) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    // The child gets nothing else of this process: a listening socket a test
    // holds must not stay open in the program it starts.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    std::vector<std::string> entries;
    for (const auto& [key, value] : environment) {
        entries.push_back(key + "=" + value);
    }
    // The pointers are taken only once entries is complete, since a growing vector may move its
    // strings.
    std::vector<char*> envp;
    for (auto& entry : entries) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
        pid_ = -1;
    }
    // The parent's copy of the write end has to be closed as well, or the pipe would never report
    // its end after the child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    out_fd_ = pipe_fds[0];
}

ChildProcess::~ChildProcess() {
    // A stored exit code means the child was already reaped and its pid may belong to another
    // process, so it is not signalled.
    if (pid_ > 0 && !exit_code_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) {
        ::close(out_fd_);
    }
}

bool ChildProcess::read_some(std::chrono::milliseconds limit) {
    pollfd poll_fd{out_fd_, POLLIN, 0};
    // False alone does not mean the end of the output: a timeout gives it too, and eof_ tells them
    // apart.
    if (::poll(&poll_fd, 1, static_cast<int>(limit.count())) <= 0) {
        return false;
    }
    char buffer[4096];
    const ssize_t count = ::read(out_fd_, buffer, sizeof buffer);
    if (count <= 0) {
        eof_ = true;
        return false;
    }
    output_.append(buffer, static_cast<std::size_t>(count));
    return true;
}

void ChildProcess::read_printed() {
    while (!eof_ && read_some(std::chrono::milliseconds(0))) {
    }
}

std::optional<std::chrono::milliseconds> ChildProcess::wait_for_line(const std::string& text,
                                                                     std::chrono::milliseconds limit) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (output_.find(text, scanned_) != std::string::npos) {
            // The next search starts behind this match, so waiting twice for the same text needs
            // it printed twice. Without a match scanned_ stays put, so text split over two reads
            // is still found.
            scanned_ = output_.find(text, scanned_) + text.size();
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        }
        const auto left =
            limit - std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (left.count() <= 0) {
            return std::nullopt;
        }
        if (!read_some(left) && eof_) {
            return std::nullopt;
        }
    }
}

std::optional<int> ChildProcess::wait_for_exit(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!exit_code_) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // A child ended by SIGKILL, signal 9, gives 137.
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return std::nullopt;
        }
        // At the end of the output poll would return at once, so the sleep keeps this loop from
        // spinning.
        if (eof_ || !read_some(std::chrono::milliseconds(20))) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // The pipe may still hold output printed just before the exit. A silence of 50 ms ends the
    // loop, in case a process started by the child keeps the pipe open.
    while (!eof_ && read_some(std::chrono::milliseconds(50))) {
    }
    return exit_code_;
}

}  // namespace vellara::testing
