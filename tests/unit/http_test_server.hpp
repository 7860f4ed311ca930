// A tiny HTTP/1.1 server for tests, on an ephemeral loopback port. Each
// connection is served on a thread of its own by the test's handler, which
// writes the raw answer; so tests can send exact heads, cut bodies short or
// stall. Every wait is bounded or ends when the server is destroyed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vellara::testing {

// One parsed request head. Header names keep the client's spelling and order, and repeated names
// stay as separate entries.
struct HttpRequest {
    std::string method;
    std::string target;  // "/a.png?x=1"
    std::vector<std::pair<std::string, std::string>> headers;

    // Compares names without regard to case and returns the first match. An absent header and one
    // with an empty value both give "". The size test must come first, because std::equal reads as
    // many characters from `name` as `key` has.
    [[nodiscard]] std::string header(std::string_view name) const {
        for (const auto& [key, value] : headers) {
            if (key.size() == name.size() &&
                std::equal(key.begin(), key.end(), name.begin(),
                           [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); })) {
                return value;
            }
        }
        return {};
    }
    // The target without its query.
    [[nodiscard]] std::string path() const { return target.substr(0, target.find('?')); }
};

// The handler's view of one accepted socket. It borrows both the descriptor, which serve() closes
// after the handler returns, and the server's stop flag, so it must not be kept beyond the handler
// call.
class HttpConnection {
public:
    HttpConnection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}

    // False when the client has gone.
    bool write(std::string_view bytes) {
        while (!bytes.empty()) {
            // send() may take just part of the bytes, so the loop drops what was sent and offers
            // the rest. MSG_NOSIGNAL turns a write to a closed peer into an error return; without
            // it SIGPIPE would end the whole test process.
            const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) {
                continue;
            }
            if (sent <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // Waits until the client closes, the server stops or `limit` ends.
    void stall(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!stopping_ && std::chrono::steady_clock::now() < end) {
            pollfd watched{fd_, POLLIN, 0};
            // Waits in slices of 20 ms so that a change of the stop flag is noticed soon, even on
            // a silent socket.
            if (::poll(&watched, 1, 20) > 0) {
                char byte = 0;
                // A readable socket may hold data or an end of stream. Peeking tells them apart
                // without consuming anything: 0 means the client closed, a negative result means
                // an error.
                if (::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) {
                    return;  // closed by the client
                }
            }
        }
    }

    [[nodiscard]] bool stopping() const { return stopping_; }

private:
    int fd_;
    const std::atomic<bool>& stopping_;
};

// "HTTP/1.1 <status> <reason>" with Content-Length, Connection: close and
// the extra headers, then the body.
inline std::string http_answer(int status, std::string_view reason, std::string_view body,
                               const std::vector<std::string>& headers = {}) {
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    // Counts bytes, not characters, so a UTF-8 body gets the right length.
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "Connection: close\r\n";
    for (const auto& header : headers) {
        // Each extra header is a whole "Name: value" line without its line end, which is added
        // here.
        text += header + "\r\n";
    }
    text += "\r\n";
    text += body;
    return text;
}

class TestHttpServer {
public:
    using Handler = std::function<void(const HttpRequest&, HttpConnection&)>;

    explicit TestHttpServer(Handler handler) : handler_(std::move(handler)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free port. getsockname() below writes the chosen one back
        // into `address`, from which port_ is read.
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 64) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("test server cannot listen");
        }
        port_ = ntohs(address.sin_port);
        // Started last, in the constructor body: the thread uses mutex_ and workers_, which are
        // declared after acceptor_ and would not exist yet in the initializer list.
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    // The order matters. The flag ends the waits, then joining the acceptor guarantees that no
    // further worker is added, and then the workers are joined. The listener is closed once no
    // thread can use it.
    ~TestHttpServer() {
        stopping_ = true;
        acceptor_.join();
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(mutex_);
            // The threads are moved out so that they can be joined without the lock. serve() takes
            // the same mutex to record its request, and joining while holding it could deadlock.
            workers.swap(workers_);
        }
        for (auto& worker : workers) {
            worker.join();
        }
        ::close(listener_);
    }

    [[nodiscard]] std::uint16_t port() const { return port_; }
    // Appends the target as it stands, so it needs its own leading slash; an empty target gives an
    // address with no path.
    [[nodiscard]] std::string url(std::string_view target) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
    }
    // Returns a copy taken under the lock, since workers may add requests at the same time.
    [[nodiscard]] std::vector<HttpRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void accept_loop() {
        while (!stopping_) {
            pollfd watched{listener_, POLLIN, 0};
            if (::poll(&watched, 1, 20) <= 0) {
                continue;
            }
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            std::lock_guard lock(mutex_);
            // A finished thread stays in workers_ until the destructor joins it.
            workers_.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd) {
        std::string head;
        char chunk[4096];
        // The head may arrive in several pieces, so reading goes on until the blank line that ends
        // it. Body bytes that came along in the last piece stay in `head`, and parse() stops
        // before them.
        while (head.find("\r\n\r\n") == std::string::npos && !stopping_) {
            pollfd watched{fd, POLLIN, 0};
            if (::poll(&watched, 1, 20) <= 0) {
                continue;
            }
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0) {
                ::close(fd);
                return;
            }
            head.append(chunk, static_cast<std::size_t>(got));
        }
        HttpRequest request = parse(head);
        {
            std::lock_guard lock(mutex_);
            // Recorded before the handler runs, so requests() already shows a request whose answer
            // is still stalled.
            requests_.push_back(request);
        }
        HttpConnection connection(fd, stopping_);
        handler_(request, connection);
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }

    static HttpRequest parse(const std::string& head) {
        HttpRequest request;
        const auto line_end = head.find("\r\n");
        const std::string line = head.substr(0, line_end);
        const auto first = line.find(' ');
        const auto second = line.find(' ', first + 1);
        request.method = line.substr(0, first);
        // For "GET /a.png?x=1 HTTP/1.1" the spaces are at 3 and 14, so the target is the 14 - 3 -
        // 1 = 10 characters from index 4.
        request.target = line.substr(first + 1, second - first - 1);
        std::size_t at = line_end + 2;
        while (at < head.size()) {
            const auto end = head.find("\r\n", at);
            // A line end found right at `at` is the blank line that closes the head.
            if (end == std::string::npos || end == at) {
                break;
            }
            const std::string header = head.substr(at, end - at);
            const auto colon = header.find(':');
            if (colon != std::string::npos) {
                std::string value = header.substr(colon + 1);
                // Strips leading spaces; for a value of spaces alone the search gives npos and the
                // whole value is erased.
                value.erase(0, value.find_first_not_of(' '));
                request.headers.emplace_back(header.substr(0, colon), value);
            }
            at = end + 2;
        }
        return request;
    }

    Handler handler_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::vector<HttpRequest> requests_;
};

}  // namespace vellara::testing
