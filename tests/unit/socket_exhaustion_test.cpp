// The message socket when a local program opens more connections than the
// server has descriptors for. The server runs in a child process of its own
// with a lowered descriptor limit, writing its lines to a file; this process
// plays the crowd of idle clients and then the one client that posts.
#include "link/socket_server.hpp"
#include "test_limits.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vellara::link {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

// Runs the socket server in a forked child with `descriptor_limit` open
// files at most, its standard output going to `log`. Killed with the object.
class ServerProcess {
public:
    ServerProcess(rlim_t descriptor_limit, const std::filesystem::path& log) {
        int port_pipe[2];
        if (::pipe(port_pipe) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(port_pipe[0]);
            run_child(descriptor_limit, log, port_pipe[1]);
        }
        ::close(port_pipe[1]);
        unsigned short port = 0;
        pollfd ready{port_pipe[0], POLLIN, 0};
        const auto limit = std::chrono::milliseconds(testing::hang_limit);
        if (::poll(&ready, 1, static_cast<int>(limit.count())) > 0 &&
            ::read(port_pipe[0], &port, sizeof port) == sizeof port) {
            port_ = port;
        }
        ::close(port_pipe[0]);
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    ~ServerProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    [[nodiscard]] std::optional<tcp::endpoint> endpoint() const {
        if (port_ == 0) {
            return std::nullopt;
        }
        return tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_);
    }

private:
    [[noreturn]] static void run_child(rlim_t descriptor_limit, const std::filesystem::path& log, int port_fd) {
        std::FILE* out = std::freopen(log.c_str(), "w", stdout);
        const rlimit limit{descriptor_limit, descriptor_limit};
        if (out == nullptr || ::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            ::_exit(2);
        }
        asio::io_context io;
        tcp::acceptor listener(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        const unsigned short port = listener.local_endpoint().port();
        auto channel = std::make_shared<MessageChannel>(io, message_channel_capacity);
        auto store = std::make_shared<MessageStore>(io.get_executor());
        asio::co_spawn(io, run_socket_server(std::move(listener), channel, store), asio::detached);
        if (::write(port_fd, &port, sizeof port) != sizeof port) {
            ::_exit(3);
        }
        ::close(port_fd);
        std::thread second([&io] { io.run(); });
        io.run();
        second.join();
        ::_exit(0);
    }

    pid_t pid_ = -1;
    unsigned short port_ = 0;
};

// A connected client socket, or -1.
int connect_to(const tcp::endpoint& server) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (::connect(fd, server.data(), static_cast<socklen_t>(server.size())) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Posts one message and reads the reply up to the server's close, waiting
// at most `limit` for each piece.
std::optional<std::string> post(const tcp::endpoint& server, std::string_view message,
                                std::chrono::milliseconds limit) {
    const int fd = connect_to(server);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<std::string> reply;
    if (::send(fd, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size())) {
        std::string text;
        for (;;) {
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(limit.count())) <= 0) {
                break;
            }
            char chunk[512];
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got <= 0) {
                if (got == 0) {
                    reply = text;
                }
                break;
            }
            text.append(chunk, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    return reply;
}

std::size_t count_lines_with(const std::filesystem::path& log, std::string_view text) {
    std::ifstream in(log);
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find(text) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

class SocketExhaustion : public ::testing::TestWithParam<rlim_t> {
protected:
    void SetUp() override {
        // This process holds the whole crowd at once.
        rlimit own{};
        ::getrlimit(RLIMIT_NOFILE, &own);
        if (own.rlim_max != RLIM_INFINITY && own.rlim_max < 2 * crowd) {
            GTEST_SKIP() << "this process may not open " << 2 * crowd << " descriptors";
        }
        own.rlim_cur = own.rlim_max == RLIM_INFINITY ? 4 * crowd : std::min<rlim_t>(own.rlim_max, 4 * crowd);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
        folder_ = std::filesystem::temp_directory_path() /
                  ("vellara-exhaustion-" + std::to_string(::getpid()) + "-" + std::to_string(GetParam()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    static constexpr rlim_t crowd = 1100;
    std::filesystem::path folder_;
};

// Under the usual limit of 1,024 descriptors the cap on connections keeps the
// server below the limit; under a limit of 64 it runs out and must wait
// instead of spinning. Either way the log stays short and the post that
// comes once the crowd has left is answered.
TEST_P(SocketExhaustion, IdleCrowdNeitherFloodsTheLogNorStopsALaterPost) {
    const auto log = folder_ / "server.log";
    ServerProcess server(GetParam(), log);
    const auto endpoint = server.endpoint();
    ASSERT_TRUE(endpoint.has_value()) << "the server did not start";

    std::vector<int> crowd_fds;
    for (rlim_t index = 0; index < crowd; ++index) {
        const int fd = connect_to(*endpoint);
        ASSERT_GE(fd, 0) << "connection " << index;
        crowd_fds.push_back(fd);
    }
    std::this_thread::sleep_for(2s);  // the server meets the crowd meanwhile
    const std::size_t failures_while_crowded = count_lines_with(log, "连接失败");

    for (const int fd : crowd_fds) {
        ::close(fd);
    }
    const auto reply = post(*endpoint, R"({"type_":"selectionBounds","data":"1,2,3,4"})", testing::hang_limit);
    EXPECT_EQ(reply.value_or("no reply"), "数据已存储");
    EXPECT_LE(failures_while_crowded, 3U) << "the failed accepts were printed again and again";
    EXPECT_LE(count_lines_with(log, "连接失败"), 6U);
}

INSTANTIATE_TEST_SUITE_P(DescriptorLimits, SocketExhaustion, ::testing::Values(rlim_t{1024}, rlim_t{64}),
                         [](const ::testing::TestParamInfo<rlim_t>& info) {
                             return "Limit" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace vellara::link
