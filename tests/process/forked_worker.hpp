// Runs a piece of this test program in a child process made by fork(), so a
// test can kill it with SIGKILL at a moment the child reports (a download
// or an install in the middle of its work) and look at what it left.
//
// fork() copies only the calling thread: a worker is forked only while this
// process runs a single thread (before the test starts its servers), and
// otherwise is not started at all. Parent and child talk in lines over two
// pipes; the child gets what it needs later (a server's address) that way.
// The child dies with the test process.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace vellara::testing {

// The child's end of the pipes.
class WorkerLine {
public:
    WorkerLine(int in, int out) : in_(in), out_(out) {}
    // The next line from the test; the child ends when the test has gone.
    std::string receive();
    void send(const std::string& line);

private:
    int in_;
    int out_;
    std::string buffer_;
};

class ForkedWorker {
public:
    // Starts `body` in a child, which ends when `body` returns.
    explicit ForkedWorker(const std::function<void(WorkerLine& test)>& body);
    ~ForkedWorker();
    ForkedWorker(const ForkedWorker&) = delete;
    ForkedWorker& operator=(const ForkedWorker&) = delete;

    // False when the child could not be started (more than one thread here).
    [[nodiscard]] bool started() const { return pid_ > 0; }
    void send(const std::string& line);
    // The next line from the child; nullopt at the limit or when it ended.
    std::optional<std::string> receive(std::chrono::milliseconds limit);
    // kill -9, and waits until the child is gone.
    void kill();

private:
    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    std::string buffer_;
};

}  // namespace vellara::testing
