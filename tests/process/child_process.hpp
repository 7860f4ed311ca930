// Starts the program as a child process with its own environment and reads
// its output line by line, with time limits, for start-up tests.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vellara::testing {

class ChildProcess {
public:
    // `environment` replaces the whole environment of the child.
    ChildProcess(const std::string& program, const std::map<std::string, std::string>& environment);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits for a line of standard output or error that contains `text`;
    // returns the time it took, or nullopt at the limit.
    std::optional<std::chrono::milliseconds> wait_for_line(const std::string& text, std::chrono::milliseconds limit);
    // Waits for the exit; the exit code, or nullopt at the limit.
    std::optional<int> wait_for_exit(std::chrono::milliseconds limit);
    // Reads what the child has printed by now, without waiting for more.
    void read_printed();
    // Everything read so far.
    [[nodiscard]] std::string output() const { return output_; }

private:
    bool read_some(std::chrono::milliseconds limit);

    pid_t pid_ = -1;
    int out_fd_ = -1;
    std::string output_;
    std::size_t scanned_ = 0;
    std::optional<int> exit_code_;
    bool eof_ = false;
};

}  // namespace vellara::testing
