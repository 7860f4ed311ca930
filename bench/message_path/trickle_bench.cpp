// Benchmark of the message socket under a crowd of slow clients: whether a
// well-behaved client's post, written in one piece, is stored whole and how
// long it waits for its answer while hundreds of other connections hold
// unfinished posts, each adding bytes at a steady pace (one byte every
// 1.5 s, 1 KiB/s or 5 KiB/s), and reconnect at once whenever the server
// answers or cuts them.
//
// The server is the program's own (`run_socket_server` with its default
// limits) on a runtime of one thread, as in the program, on an ephemeral
// loopback port, with a task that takes the relayed messages as the relay
// does and notes the probes' data. The floor is the same probes with no
// crowd, measured in the same run. Each probe connects, writes a
// `saveImagePath` post of the given size with one send, and reads the reply
// up to the server's close; it is stored whole when the reply is "数据已存储"
// and the relay got its data in full. The figures are the round trips of the
// posts stored whole (p50, p99, max) and their p50's ratio to the floor's
// for the same size, how many were stored whole, and how often the crowd
// was cut. Prints figures; asserts nothing.
//
// usage: trickle_bench [--probes N] [--crowds N,N,...] [--paces P,P,...]
//                      [--sizes N,N,...] [--settle S]
// A pace is bytes a second, or "trickle" for one byte every 1.5 s; a size
// is the probe post's bytes.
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
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view crowd_head = R"({"type_":"selectionBounds","data":")";
constexpr std::string_view probe_head = R"({"type_":"saveImagePath","data":")";
constexpr std::string_view probe_tail = R"("})";
constexpr double trickle_pace = 1.0 / 1.5;  // one byte every 1.5 s
// The crowd adds what its pace owes every tick.
constexpr auto crowd_tick = 50ms;

struct Options {
    int probes = 60;
    std::vector<std::size_t> crowds = {300, 1000};
    std::vector<double> paces = {trickle_pace, 1024, 5120};
    std::vector<std::size_t> sizes = {200, 5000, 64000};
    double settle_seconds = 4.0;
};

[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "trickle_bench: %s\n", text.c_str());
    std::exit(1);
}

std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> items;
    std::stringstream stream(list);
    for (std::string item; std::getline(stream, item, ',');) {
        items.push_back(item);
    }
    return items;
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
            for (const auto& size : split(value())) {
                options.crowds.push_back(static_cast<std::size_t>(std::atol(size.c_str())));
            }
        } else if (args[index] == "--paces") {
            options.paces.clear();
            for (const auto& pace : split(value())) {
                options.paces.push_back(pace == "trickle" ? trickle_pace : std::atof(pace.c_str()));
                if (options.paces.back() <= 0) {
                    fail("a pace must be positive: " + pace);
                }
            }
        } else if (args[index] == "--sizes") {
            options.sizes.clear();
            for (const auto& size : split(value())) {
                options.sizes.push_back(static_cast<std::size_t>(std::atol(size.c_str())));
                if (options.sizes.back() < probe_head.size() + probe_tail.size() + 8) {
                    fail("a probe post must be at least 50 bytes: " + size);
                }
            }
        } else {
            fail("unknown argument " + args[index]);
        }
    }
    return options;
}

std::string pace_name(double pace) {
    if (pace == trickle_pace) {
        return "1 B / 1.5 s";
    }
    char text[32];
    if (pace >= 1024 && static_cast<long>(pace) % 1024 == 0) {
        std::snprintf(text, sizeof text, "%ld KiB/s", static_cast<long>(pace) / 1024);
    } else {
        std::snprintf(text, sizeof text, "%.0f B/s", pace);
    }
    return text;
}

// The probes' data the relay has taken, shared with the probing thread.
class Relayed {
public:
    void add(std::string data) {
        const std::lock_guard lock(mutex_);
        data_.insert(std::move(data));
    }
    // Whether `data` has come, waiting a little for the relay, which takes
    // it on the server's thread after the reply may have gone out.
    bool take(const std::string& data) {
        const auto give_up = Clock::now() + 2s;
        for (;;) {
            {
                const std::lock_guard lock(mutex_);
                if (data_.erase(data) > 0) {
                    return true;
                }
            }
            if (Clock::now() >= give_up) {
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
    }

private:
    std::mutex mutex_;
    std::unordered_set<std::string> data_;
};

// The server on its own one-thread runtime, with a task that empties the
// channel as the relay does and notes the probes' data.
class Server {
public:
    Server() {
        asio::ip::tcp::acceptor listener(io_, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        port_ = listener.local_endpoint().port();
        auto channel = std::make_shared<vellara::link::MessageChannel>(io_, vellara::link::message_channel_capacity);
        auto store = std::make_shared<vellara::link::MessageStore>(io_.get_executor());
        asio::co_spawn(io_, vellara::link::run_socket_server(std::move(listener), channel, store), asio::detached);
        asio::co_spawn(io_, relay(channel, relayed_), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    ~Server() {
        io_.stop();
        thread_.join();
    }

    [[nodiscard]] unsigned short port() const { return port_; }
    [[nodiscard]] Relayed& relayed() const { return *relayed_; }

private:
    static asio::awaitable<void> relay(std::shared_ptr<vellara::link::MessageChannel> channel,
                                       std::shared_ptr<Relayed> relayed) {
        for (;;) {
            asio::error_code error;
            auto message = co_await channel->async_receive(asio::redirect_error(asio::use_awaitable, error));
            if (error) {
                co_return;
            }
            if (message.type_ == "saveImagePath") {
                relayed->add(std::move(message.data));
            }
        }
    }

    asio::io_context io_{1};
    std::shared_ptr<Relayed> relayed_ = std::make_shared<Relayed>();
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

// The hostile crowd: each connection holds an unfinished post and adds to it
// what its pace owes since it was opened, every tick; one the server answers
// or cuts is opened again at once.
class Crowd {
public:
    Crowd(unsigned short port, std::size_t size, double pace) : port_(port), pace_(pace), connections_(size) {
        for (Connection& connection : connections_) {
            open_one(connection);
        }
        thread_ = std::jthread([this](const std::stop_token& stop) { run(stop); });
    }
    Crowd(const Crowd&) = delete;
    Crowd& operator=(const Crowd&) = delete;
    ~Crowd() {
        thread_.request_stop();
        thread_.join();
        for (const Connection& connection : connections_) {
            if (connection.descriptor >= 0) {
                ::close(connection.descriptor);
            }
        }
    }

    [[nodiscard]] std::size_t cuts() const { return cuts_; }

private:
    struct Connection {
        int descriptor = -1;
        Clock::time_point opened;
        std::size_t sent = 0;  // after the head
    };

    void open_one(Connection& connection) const {
        connection = {connect_to(port_), Clock::now(), 0};
        if (connection.descriptor >= 0 &&
            ::send(connection.descriptor, crowd_head.data(), crowd_head.size(), MSG_NOSIGNAL) < 0) {
            ::close(connection.descriptor);
            connection.descriptor = -1;
        }
    }

    void run(const std::stop_token& stop) {
        static const std::string filler(65536, 'x');
        std::vector<pollfd> watched(connections_.size());
        Clock::time_point next_tick = Clock::now() + crowd_tick;
        while (!stop.stop_requested()) {
            for (std::size_t index = 0; index < connections_.size(); ++index) {
                watched[index] = {connections_[index].descriptor, POLLIN, 0};
            }
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_tick - Clock::now());
            ::poll(watched.data(), watched.size(), static_cast<int>(std::max<std::int64_t>(0, wait.count())));
            for (std::size_t index = 0; index < connections_.size(); ++index) {
                Connection& connection = connections_[index];
                if (connection.descriptor < 0 || watched[index].revents != 0) {
                    if (connection.descriptor >= 0) {
                        ::close(connection.descriptor);
                        ++cuts_;
                    }
                    open_one(connection);
                }
            }
            const auto now = Clock::now();
            if (now < next_tick) {
                continue;
            }
            next_tick += crowd_tick;
            for (Connection& connection : connections_) {
                const double age = std::chrono::duration<double>(now - connection.opened).count();
                const auto owed = static_cast<std::size_t>(pace_ * age);
                if (connection.descriptor < 0 || owed <= connection.sent) {
                    continue;
                }
                const std::size_t size = std::min(owed - connection.sent, filler.size());
                const ssize_t written = ::send(connection.descriptor, filler.data(), size, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (written > 0) {
                    connection.sent += static_cast<std::size_t>(written);
                }
            }
        }
    }

    unsigned short port_;
    double pace_;
    std::vector<Connection> connections_;
    std::atomic<std::size_t> cuts_ = 0;
    std::jthread thread_;
};

// A `saveImagePath` post of exactly `size` bytes whose data begins with
// `number`, so that the relay tells the probes apart.
std::string probe_post(std::size_t size, int number) {
    std::string data = std::to_string(number) + ":";
    data.resize(size - probe_head.size() - probe_tail.size(), 'p');
    return std::string(probe_head) + data + std::string(probe_tail);
}

struct ProbeResult {
    std::optional<Clock::duration> took;  // none: no whole reply within 20 s
    bool stored_whole = false;
};

// One post from a well-behaved client, written with one send.
ProbeResult probe(unsigned short port, std::size_t size, int number, Relayed& relayed) {
    const std::string post = probe_post(size, number);
    const auto start = Clock::now();
    ProbeResult result;
    const int descriptor = connect_to(port);
    if (descriptor < 0) {
        return result;
    }
    std::string reply;
    if (::send(descriptor, post.data(), post.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(post.size())) {
        for (;;) {
            pollfd ready{descriptor, POLLIN, 0};
            if (::poll(&ready, 1, 20000) <= 0) {
                break;
            }
            char chunk[256];
            const ssize_t got = ::read(descriptor, chunk, sizeof chunk);
            if (got == 0) {
                result.took = Clock::now() - start;
            }
            if (got <= 0) {
                break;
            }
            reply.append(chunk, static_cast<std::size_t>(got));
        }
    }
    ::close(descriptor);
    if (result.took && reply == "数据已存储") {
        const std::string_view body(post);
        const auto data = body.substr(probe_head.size(), body.size() - probe_head.size() - probe_tail.size());
        result.stored_whole = relayed.take(std::string(data));
    }
    return result;
}

struct Figures {
    double p50_ms = 0;
    double p99_ms = 0;
    double max_ms = 0;
    int stored_whole = 0;
    int probes = 0;
};

Figures summarise(std::vector<double> times, int probes) {
    Figures figures;
    figures.probes = probes;
    figures.stored_whole = static_cast<int>(times.size());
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

// `probes` posts of each size, the sizes taken in turn so that each meets
// the same crowd; the figures per size, in the order of `sizes`. `number`
// counts the probes of the whole run.
std::vector<Figures> measure(const Server& server, const std::vector<std::size_t>& sizes, int probes, int& number) {
    std::vector<std::vector<double>> times(sizes.size());
    for (int round = 0; round < probes; ++round) {
        for (std::size_t index = 0; index < sizes.size(); ++index) {
            const ProbeResult result = probe(server.port(), sizes[index], ++number, server.relayed());
            if (result.stored_whole) {
                times[index].push_back(std::chrono::duration<double, std::milli>(*result.took).count());
            }
            std::this_thread::sleep_for(20ms);
        }
    }
    std::vector<Figures> figures;
    for (auto& list : times) {
        figures.push_back(summarise(std::move(list), probes));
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

    int number = 0;
    const std::vector<Figures> floor = measure(server, options.sizes, options.probes, number);
    std::fprintf(out, "%-8s %-12s %8s %11s %11s %11s %8s %13s %10s\n", "crowd", "crowd pace", "post", "p50", "p99",
                 "max", "p50 ×", "stored whole", "cuts/s");
    const auto row = [&](const std::string& crowd, const std::string& pace, std::size_t size_index,
                         const Figures& figures, double cuts_per_second) {
        std::fprintf(out, "%-8s %-12s %8zu", crowd.c_str(), pace.c_str(), options.sizes[size_index]);
        if (figures.stored_whole > 0) {
            std::fprintf(out, " %8.2f ms %8.2f ms %8.2f ms %8.1f", figures.p50_ms, figures.p99_ms, figures.max_ms,
                         figures.p50_ms / floor[size_index].p50_ms);
        } else {
            std::fprintf(out, " %11s %11s %11s %8s", "-", "-", "-", "-");
        }
        std::fprintf(out, " %6d of %-3d %10.0f\n", figures.stored_whole, figures.probes, cuts_per_second);
        std::fflush(out);
    };
    for (std::size_t index = 0; index < options.sizes.size(); ++index) {
        row("none", "-", index, floor[index], 0);
    }
    for (const double pace : options.paces) {
        for (const std::size_t size : options.crowds) {
            std::this_thread::sleep_for(1s);  // the last crowd's connections end meanwhile
            const Crowd crowd(server.port(), size, pace);
            std::this_thread::sleep_for(std::chrono::duration<double>(options.settle_seconds));
            const std::size_t cuts_before = crowd.cuts();
            const auto start = Clock::now();
            const std::vector<Figures> figures = measure(server, options.sizes, options.probes, number);
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            const double cuts_per_second = static_cast<double>(crowd.cuts() - cuts_before) / seconds;
            for (std::size_t index = 0; index < figures.size(); ++index) {
                row(std::to_string(size), pace_name(pace), index, figures[index], cuts_per_second);
            }
        }
    }
    return 0;
}
