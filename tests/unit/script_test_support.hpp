// Shared pieces of the editor-link tests: a temporary folder, a stand-in
// editor executable that records how it was started, a recorder of
// messages posted to the socket, and a runner for coroutines.
#pragma once

#include "platform/folders.hpp"
#include "test_limits.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vellara::testing {

// Sets (or, given nullptr, removes) an environment variable for the
// object's life, e.g. USERNAME or PATH.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) {
            saved_ = old;
        }
        if (value != nullptr) {
            ::setenv(name_.c_str(), value, 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        if (saved_) {
            ::setenv(name_.c_str(), saved_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }

private:
    std::string name_;
    std::optional<std::string> saved_;
};

// A fresh folder under the temp folder, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (platform::temp_dir() / "vellara-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::string str() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_executable(const std::filesystem::path& path, const std::string& content) {
    write_file(path, content);
    ::chmod(path.c_str(), 0755);
}

// Every entry name of a folder, sorted.
inline std::vector<std::string> folder_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A stand-in for the editor's executable: records its argument vector
// ($0 first) NUL-separated, writes on both streams and exits with code 1.
// `prologue` runs first (shell commands).
class FakeEditor {
public:
    explicit FakeEditor(const std::filesystem::path& folder, const std::string& prologue = "")
        : path_(folder / "editor"), record_(folder / "argv.bin") {
        write_executable(path_, "#!/bin/sh\n" + prologue + "\nprintf '%s\\0' \"$0\" \"$@\" > '" + record_.string() +
                                    ".tmp'\nmv '" + record_.string() + ".tmp' '" + record_.string() +
                                    "'\necho 'editor output'\necho 'editor failed' >&2\nexit 1\n");
    }

    [[nodiscard]] std::string path() const { return path_.string(); }

    // The recorded arguments, $0 first; nothing when the editor never ran.
    [[nodiscard]] std::optional<std::vector<std::string>> recorded() const {
        auto text = read_file(record_);
        if (!text) {
            return std::nullopt;
        }
        std::vector<std::string> args;
        std::size_t at = 0;
        while (at < text->size()) {
            const auto end = text->find('\0', at);
            args.push_back(text->substr(at, end - at));
            at = end + 1;
        }
        return args;
    }

private:
    std::filesystem::path path_;
    std::filesystem::path record_;
};

// A stand-in for the message socket on an ephemeral loopback port: reads
// each connection to its end, records the text (also into `store_file`, if
// set), waits `reply_delay`, then replies "ok" unless told never to.
class MessageRecorder {
public:
    explicit MessageRecorder(std::filesystem::path store_file = {},
                             std::chrono::milliseconds reply_delay = std::chrono::milliseconds(0),
                             bool never_reply = false)
        : store_file_(std::move(store_file)), reply_delay_(reply_delay), never_reply_(never_reply) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("recorder cannot listen");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;
    ~MessageRecorder() {
        stopping_ = true;
        thread_.join();
        ::close(listener_);
    }

    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] std::vector<std::string> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    // The messages once there are at least `count` (or the limit has passed):
    // a recorder that never replies stores its message on its own time.
    [[nodiscard]] std::vector<std::string> messages_once(std::size_t count) const {
        const auto end = std::chrono::steady_clock::now() + hang_limit;
        while (messages().size() < count && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return messages();
    }

private:
    bool wait_readable(int fd) {
        while (!stopping_) {
            pollfd watched{fd, POLLIN, 0};
            if (::poll(&watched, 1, 20) > 0) {
                return true;
            }
        }
        return false;
    }

    void serve() {
        while (wait_readable(listener_)) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            std::string text;
            char chunk[4096];
            const auto end = std::chrono::steady_clock::now() + hang_limit;
            while (std::chrono::steady_clock::now() < end && wait_readable(fd)) {
                const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
                if (got <= 0) {
                    break;
                }
                text.append(chunk, static_cast<std::size_t>(got));
            }
            std::this_thread::sleep_for(reply_delay_);
            {
                std::lock_guard lock(mutex_);
                messages_.push_back(text);
            }
            if (!store_file_.empty()) {
                write_file(store_file_, text);
            }
            if (never_reply_) {
                // Holds the connection open until the client gives up.
                while (wait_readable(fd)) {
                    char byte = 0;
                    if (::recv(fd, &byte, 1, 0) <= 0) {
                        break;
                    }
                }
            } else {
                ::send(fd, "ok", 2, MSG_NOSIGNAL);
            }
            ::close(fd);
        }
    }

    std::filesystem::path store_file_;
    std::chrono::milliseconds reply_delay_;
    bool never_reply_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
};

// A loopback port on which nothing listens (bound, then released).
inline std::uint16_t unused_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Runs the coroutine on an io_context of its own (one thread) for at most
// `limit`; nothing when it did not finish in time.
template <class T>
std::optional<T> run_coroutine(asio::awaitable<T> work, std::chrono::seconds limit = hang_limit) {
    asio::io_context io;
    std::optional<T> result;
    asio::co_spawn(io, std::move(work), [&result](const std::exception_ptr& failure, T value) {
        if (!failure) {
            result = std::move(value);
        }
    });
    io.run_for(limit);
    return result;
}

}  // namespace vellara::testing
