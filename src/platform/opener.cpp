/*
 * Checks a web address, hands it to an external opener program and turns the way that program ends
 * into a result. open_url refuses a bad address before anything is started; then a detached thread
 * reaps the child and stores its status in a Verdict shared with the caller. The caller waits on
 * that Verdict for a limited time and reports success when the time runs out first.
 */
#include "platform/opener.hpp"

#include "platform/process.hpp"

#include <sys/wait.h>
#include <cctype>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace vellara::platform {
namespace {

constexpr std::string_view opener_program = "xdg-open";

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

// The exit status of the opener, filled by the thread that reaps it.
struct Verdict {
    std::mutex mutex;
    std::condition_variable done;
    // Empty until the child is reaped, which tells "still running" from a status of 0; guarded by
    // `mutex`.
    std::optional<int> status;
};

// Takes the raw waitpid status, not an exit code: on Linux, exit code 3 arrives as 768 and gives
// "exit status 3".
std::string describe_status(int status) {
    if (WIFEXITED(status)) {
        return "exit status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return "ended by signal " + std::to_string(WTERMSIG(status));
    }
    return "status " + std::to_string(status);
}

// Started like every program of ours: an argument vector, no descriptor of
// this process but the standard ones, so the opener cannot keep our
// single-instance lock or the message port open after we end.
std::expected<pid_t, std::string> spawn_opener(const std::string& url) {
    auto pid = start_process_unwaited({std::string(opener_program), {url}});
    if (!pid) {
        return std::unexpected("cannot start " + std::string(opener_program) + ": " + pid.error());
    }
    return *pid;
}

}  // namespace

std::expected<void, std::string> check_web_address(std::string_view url) {
    std::size_t host_start = 0;
    if (starts_with_ignoring_case(url, "https://")) {
        host_start = 8;
    } else if (starts_with_ignoring_case(url, "http://")) {
        host_start = 7;
    } else {
        return std::unexpected("only http and https addresses can be opened: " + std::string(url));
    }
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        // Compared unsigned: as a negative char, a UTF-8 byte from 0x80 up would count as below
        // 0x20 and be refused.
        if (byte <= 0x20 || byte == 0x7f) {
            return std::unexpected("the address holds a blank or a control character: " + std::string(url));
        }
    }
    if (host_start >= url.size() || url[host_start] == '/' || url[host_start] == '?' || url[host_start] == '#') {
        return std::unexpected("the address has no host: " + std::string(url));
    }
    return {};
}

std::expected<void, std::string> open_url(std::string_view url, std::chrono::milliseconds verdict_wait) {
    if (auto checked = check_web_address(url); !checked) {
        return checked;
    }
    auto pid = spawn_opener(std::string(url));
    if (!pid) {
        return std::unexpected(pid.error());
    }
    // Shared because after a timeout the thread outlives this call and still writes here.
    auto verdict = std::make_shared<Verdict>();
    std::thread([verdict, child = *pid] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        const std::lock_guard lock(verdict->mutex);
        verdict->status = status;
        verdict->done.notify_all();
    }).detach();

    std::unique_lock lock(verdict->mutex);
    // The predicate is tested before sleeping, so a child that ended earlier is not missed.
    if (!verdict->done.wait_for(lock, verdict_wait, [&] { return verdict->status.has_value(); })) {
        return {};
    }
    const std::optional<int> ended = verdict->status;
    if (!ended) {
        return {};
    }
    const int status = *ended;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return {};
    }
    return std::unexpected(std::string(opener_program) + " could not open " + std::string(url) + " (" +
                           describe_status(status) + ")");
}

}  // namespace vellara::platform
