// Benchmark of the message socket under a crowd of slow clients: how long a
// well-behaved client's whole post waits for its answer while hundreds of
// other connections trickle unfinished posts, one byte every 1.5 s each,
// and reconnect at once whenever the server answers or cuts them.
//
// The server is the program's own (`run_socket_server` with its default
// limits) on a runtime of one thread, as in the program, on an ephemeral
// loopback port, with a task that takes the relayed messages as the relay
// does. The floor is the same probe with no crowd, measured in the same
// run. Each probe connects, writes a `selectionBounds` post and reads the
// reply up to the server's close; the figures are the probes' round trips
// (p50, p99, max) and their ratio to the floor's, and how often the crowd
// was cut. Prints figures; asserts nothing.
//
// usage: trickle_bench [--probes N] [--crowds N,N,...] [--settle S]
#include "link/shared_state.hpp"
#include "link/socket_server.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view probe_post =
    R"({"type_":"selectionBounds","data":"{\"left\":10,\"top\":20,\"right\":110,\"bottom\":220}"})";
constexpr std::string_view crowd_head = R"({"type_":"selectionBounds","data":")";
constexpr auto trickle_pause = 1500ms;

struct Options {
    int probes = 60;
    std::vector<std::size_t> crowds = {300, 1000};
    double settle_seconds = 4.0;
};

[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "trickle_bench: %s\n", text.c_str());
    std::exit(1);
}

Options parse(int argc, char** argv) {
    Options options;
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t index = 0; index < args.size(); ++index) {
        const auto value = [&]() -> const std::string& {
            if (index + 1 >= args.size()) {
                fail("missing value for " + args[index]);
            }
            return args[++index];
        };
        if (args[index] == "--probes") {
            options.probes = std::max(1, std::atoi(value().c_str()));
        } else if (args[index] == "--settle") {
            options.settle_seconds = std::atof(value().c_str());
        } else if (args[index] == "--crowds") {
            options.crowds.clear();
            std::stringstream list(value());
            for (std::string size; std::getline(list, size, ',');) {
                options.crowds.push_back(static_cast<std::size_t>(std::atol(size.c_str())));
            }
        } else {
            fail("unknown argument " + args[index]);
        }
    }
    return options;
}

// The server on its own one-thread runtime, with a task that empties the
// channel as the relay does.
class Server {
public:
    Server() {
        asio::ip::tcp::acceptor listener(io_, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        port_ = listener.local_endpoint().port();
        auto channel = std::make_shared<vellara::link::MessageChannel>(io_, vellara::link::message_channel_capacity);
        auto store = std::make_shared<vellara::link::MessageStore>(io_.get_executor());
        asio::co_spawn(io_, vellara::link::run_socket_server(std::move(listener), channel, store), asio::detached);
        asio::co_spawn(io_, relay(channel), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    ~Server() {
        io_.stop();
        thread_.join();
    }

    [[nodiscard]] unsigned short port() const { return port_; }

private:
    static asio::awaitable<void> relay(std::shared_ptr<vellara::link::MessageChannel> channel) {
        for (;;) {
            asio::error_code error;
            co_await channel->async_receive(asio::redirect_error(asio::use_awaitable, error));
            if (error) {
                co_return;
            }
        }
    }

    asio::io_context io_{1};
    unsigned short port_ = 0;
    std::thread thread_;
};

int connect_to(unsigned short port) {
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

// The hostile crowd: each connection holds an unfinished post and adds one
// byte to it every 1.5 s; one the server answers or cuts is opened again at
// once.
class Crowd {
public:
    Crowd(unsigned short port, std::size_t size) : port_(port), connections_(size, -1) {
        for (int& descriptor : connections_) {
            descriptor = open_one();
        }
        thread_ = std::jthread([this](const std::stop_token& stop) { run(stop); });
    }
    Crowd(const Crowd&) = delete;
    Crowd& operator=(const Crowd&) = delete;
    ~Crowd() {
        thread_.request_stop();
        thread_.join();
        for (const int descriptor : connections_) {
            if (descriptor >= 0) {
                ::close(descriptor);
            }
        }
    }

    [[nodiscard]] std::size_t cuts() const { return cuts_; }

private:
    [[nodiscard]] int open_one() const {
        const int descriptor = connect_to(port_);
        if (descriptor >= 0 && ::send(descriptor, crowd_head.data(), crowd_head.size(), MSG_NOSIGNAL) < 0) {
            ::close(descriptor);
            return -1;
        }
        return descriptor;
    }

    void run(const std::stop_token& stop) {
        std::vector<pollfd> watched(connections_.size());
        Clock::time_point next_byte = Clock::now() + trickle_pause;
        while (!stop.stop_requested()) {
            for (std::size_t index = 0; index < connections_.size(); ++index) {
                watched[index] = {connections_[index], POLLIN, 0};
            }
            ::poll(watched.data(), watched.size(), 10);
            for (std::size_t index = 0; index < connections_.size(); ++index) {
                int& descriptor = connections_[index];
                if (descriptor < 0 || watched[index].revents != 0) {
                    if (descriptor >= 0) {
                        ::close(descriptor);
                        ++cuts_;
                    }
                    descriptor = open_one();
                }
            }
            if (Clock::now() >= next_byte) {
                next_byte += trickle_pause;
                for (const int descriptor : connections_) {
                    if (descriptor >= 0) {
                        (void)::send(descriptor, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                    }
                }
            }
        }
    }

    unsigned short port_;
    std::vector<int> connections_;
    std::atomic<std::size_t> cuts_ = 0;
    std::jthread thread_;
};

// One post from a well-behaved client: its round trip, or none when it got
// no whole reply within 20 s.
std::optional<Clock::duration> probe(unsigned short port) {
    const auto start = Clock::now();
    const int descriptor = connect_to(port);
    if (descriptor < 0) {
        return std::nullopt;
    }
    std::optional<Clock::duration> took;
    if (::send(descriptor, probe_post.data(), probe_post.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(probe_post.size())) {
        std::string reply;
        for (;;) {
            pollfd ready{descriptor, POLLIN, 0};
            if (::poll(&ready, 1, 20000) <= 0) {
                break;
            }
            char chunk[256];
            const ssize_t got = ::read(descriptor, chunk, sizeof chunk);
            if (got == 0 && reply == "数据已存储") {
                took = Clock::now() - start;
            }
            if (got <= 0) {
                break;
            }
            reply.append(chunk, static_cast<std::size_t>(got));
        }
    }
    ::close(descriptor);
    return took;
}

struct Figures {
    double p50_ms = 0;
    double p99_ms = 0;
    double max_ms = 0;
    int failed = 0;
};

Figures measure(unsigned short port, int probes) {
    std::vector<double> times;
    Figures figures;
    for (int index = 0; index < probes; ++index) {
        const auto took = probe(port);
        if (took) {
            times.push_back(std::chrono::duration<double, std::milli>(*took).count());
        } else {
            ++figures.failed;
        }
        std::this_thread::sleep_for(20ms);
    }
    if (!times.empty()) {
        std::sort(times.begin(), times.end());
        const auto at = [&times](double share) {
            return times[std::min(times.size() - 1,
                                  static_cast<std::size_t>(share * static_cast<double>(times.size())))];
        };
        figures.p50_ms = at(0.50);
        figures.p99_ms = at(0.99);
        figures.max_ms = times.back();
    }
    return figures;
}

void raise_descriptor_limit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? 65536 : std::min<rlim_t>(limit.rlim_max, 65536);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    raise_descriptor_limit();
    // The server prints a line for each of the crowd's cut posts on standard
    // output; the figures go there, the server's lines to /dev/null.
    std::FILE* out = ::fdopen(::dup(STDOUT_FILENO), "w");
    if (out == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr) {
        fail("cannot set the server's lines aside");
    }
    const Server server;

    const Figures floor = measure(server.port(), options.probes);
    std::fprintf(out, "%-22s %10s %10s %10s %8s %8s %12s\n", "trickling clients", "p50", "p99", "max", "p50 ×", "p99 ×",
                 "cuts/s");
    const auto row = [&floor, out](const std::string& name, const Figures& figures, double cuts_per_second) {
        std::fprintf(out, "%-22s %8.2f ms %7.2f ms %7.2f ms %8.1f %8.1f %12.0f", name.c_str(), figures.p50_ms,
                     figures.p99_ms, figures.max_ms, figures.p50_ms / floor.p50_ms, figures.p99_ms / floor.p99_ms,
                     cuts_per_second);
        if (figures.failed > 0) {
            std::fprintf(out, "  (%d probes unanswered within 20 s)", figures.failed);
        }
        std::fprintf(out, "\n");
        std::fflush(out);
    };
    row("none (floor)", floor, 0);
    for (const std::size_t size : options.crowds) {
        std::this_thread::sleep_for(1s);  // the last crowd's connections end meanwhile
        const Crowd crowd(server.port(), size);
        std::this_thread::sleep_for(std::chrono::duration<double>(options.settle_seconds));
        const std::size_t cuts_before = crowd.cuts();
        const auto start = Clock::now();
        const Figures figures = measure(server.port(), options.probes);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        row(std::to_string(size), figures, static_cast<double>(crowd.cuts() - cuts_before) / seconds);
    }
    return 0;
}
