// Benchmark of the message socket: a post's round trip (connect, write,
// read the reply to the server's close, close) at 1 and 8 concurrent
// clients, against a minimal loopback server measured in the same run
// (accept, one read, a fixed reply, close), and the relay latency from the
// client's write to the relay's receipt. Prints figures, asserts nothing.
//
// Usage: socket_round_trip_bench [round trips per configuration, default 4000]
#include "link/relay.hpp"
#include "link/socket_server.hpp"

#include <unistd.h>
#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vellara;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Both servers run on this many threads, so neither side of the comparison gets more of them.
constexpr int runtime_threads = 4;
constexpr std::string_view fixed_reply = "数据已存储";

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The baseline: what any server of this protocol must at least do.
asio::awaitable<void> serve_minimal(tcp::socket socket) {
    // The buffer lives in the coroutine's frame, so it stays valid while the read is suspended.
    std::array<char, 1024> buffer{};
    asio::error_code error;
    // One read takes whatever has arrived, up to 1024 bytes; the posts sent here are well below
    // that.
    co_await socket.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
    co_await asio::async_write(socket, asio::buffer(fixed_reply), asio::redirect_error(asio::use_awaitable, error));
    // This sends the end of stream that the client in `measure` reads up to; the socket itself
    // closes when the coroutine ends and destroys it.
    socket.shutdown(tcp::socket::shutdown_send, error);
}

asio::awaitable<void> accept_minimal(tcp::acceptor listener) {
    for (;;) {
        asio::error_code error;
        tcp::socket socket = co_await listener.async_accept(asio::redirect_error(asio::use_awaitable, error));
        if (!error) {
            // Each connection gets its own coroutine, which owns the moved socket, so the next
            // accept doesn't wait for this reply.
            asio::co_spawn(listener.get_executor(), serve_minimal(std::move(socket)), asio::detached);
        }
    }
}

// A runtime of a few threads, as the program's own.
class Runtime {
public:
    Runtime() {
        // The threads start before any coroutine is spawned; `work_` is already constructed by
        // then and keeps `run` from returning for lack of work.
        for (int index = 0; index < runtime_threads; ++index) {
            threads_.emplace_back([this] { io.run(); });
        }
    }
    // Dropping the guard isn't enough, since an accept loop always has an operation pending;
    // `stop` makes `run` return regardless. The joins must come before the thread objects are
    // destroyed, as destroying a joinable `std::thread` terminates the program.
    ~Runtime() {
        work_.reset();
        io.stop();
        for (auto& thread : threads_) {
            thread.join();
        }
    }
    // Port 0 lets the system pick a free one, so callers read the real port back with
    // `local_endpoint`.
    tcp::acceptor listener() { return tcp::acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)); }

    // Declared first so that it is built before the guard and the threads that use it, and
    // destroyed after them.
    asio::io_context io;

private:
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io.get_executor()};
    std::vector<std::thread> threads_;
};

// Write stamps by message number, and the relay's receipt stamps.
struct RelayClock {
    // The vectors get their full size here because atomics can't be moved, so they could not grow
    // later. A `received` stamp of 0 means the message hasn't arrived yet.
    explicit RelayClock(std::size_t count) : written(count), received(count) {}
    std::vector<std::atomic<std::int64_t>> written;
    std::vector<std::atomic<std::int64_t>> received;
};

struct Figures {
    double p50_us = 0;
    double p99_us = 0;
    double per_second = 0;
};

// Takes its own copy to sort, leaving the caller's order alone. The rank is rounded down: for 4000
// samples, 0.99 gives 0.99 * 3999 = 3959.01, so index 3959.
double percentile_us(std::vector<std::int64_t> samples_ns, double fraction) {
    if (samples_ns.empty()) {
        return 0;
    }
    std::sort(samples_ns.begin(), samples_ns.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(samples_ns.size() - 1));
    return static_cast<double>(samples_ns[index]) / 1000.0;
}

// The number travels as the post's data, so the emitter in `main` can parse it back and stamp the
// right slot.
std::string post_for(std::size_t number) {
    return R"({"type_":"selectionBounds","data":")" + std::to_string(number) + R"("})";
}

// Runs `clients` threads doing `trips` round trips in all; message numbers
// start at `first_number`. Returns every round trip's duration.
Figures measure(const tcp::endpoint& server, int clients, std::size_t trips, std::size_t first_number,
                RelayClock* relay_clock) {
    // One list per client, all created before the threads start, so each thread appends to its own
    // without a lock.
    std::vector<std::vector<std::int64_t>> durations(static_cast<std::size_t>(clients));
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    // Rounded down, so 4001 trips over 8 clients means 500 each, 4000 in all.
    const std::size_t per_client = trips / static_cast<std::size_t>(clients);
    const auto started = Clock::now();
    for (int client = 0; client < clients; ++client) {
        threads.emplace_back([&, client] {
            asio::io_context io;
            auto& mine = durations[static_cast<std::size_t>(client)];
            mine.reserve(per_client);
            for (std::size_t trip = 0; trip < per_client; ++trip) {
                // Clients get adjacent blocks that don't overlap. With `first_number` 4401 and 500
                // trips each, client 2's trip 3 is 4401 + 1000 + 3 = 5404.
                const std::size_t number = first_number + static_cast<std::size_t>(client) * per_client + trip;
                const std::string post = post_for(number);
                const std::int64_t begin = now_ns();
                tcp::socket socket(io);
                asio::error_code error;
                socket.connect(server, error);
                // Stamped after connecting and before writing, so the latency leaves out the
                // connect and the relay can't receive a message whose stamp is still missing.
                if (relay_clock != nullptr) {
                    relay_clock->written[number].store(now_ns());
                }
                asio::write(socket, asio::buffer(post), error);
                std::array<char, 256> reply{};
                // Reads until the server closes, which asio reports as `eof`, the one outcome
                // counted as success below. After a failed write `error` is already set and
                // nothing is read.
                while (!error) {
                    socket.read_some(asio::buffer(reply), error);
                }
                if (error != asio::error::eof) {
                    failed = true;
                }
                socket.close();
                mine.push_back(now_ns() - begin);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (failed) {
        std::fprintf(stderr, "some round trips failed\n");
    }
    std::vector<std::int64_t> all;
    for (const auto& mine : durations) {
        all.insert(all.end(), mine.begin(), mine.end());
    }
    // The rate uses the trips really made, which can be fewer than `trips` after the division
    // among clients.
    return {percentile_us(all, 0.50), percentile_us(all, 0.99), static_cast<double>(all.size()) / seconds};
}

// Waits (bounded) until the relay has taken every message in the range,
// then gives the write-to-receipt latencies.
std::vector<std::int64_t> relay_latencies(RelayClock& clock, std::size_t first, std::size_t count) {
    // One deadline covers the whole range. Once it passes, numbers still at 0 are skipped without
    // waiting, so the result can hold fewer than `count` latencies.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    std::vector<std::int64_t> latencies;
    for (std::size_t number = first; number < first + count; ++number) {
        while (clock.received[number].load() == 0 && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const std::int64_t received = clock.received[number].load();
        if (received != 0) {
            latencies.push_back(received - clock.written[number].load());
        }
    }
    return latencies;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t trips = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 4000;
    const std::size_t warm_up = 200;
    const int client_counts[] = {1, 8};
    // Numbers start at 1, hence the extra slot. By default (4000 + 200) * 2 + 1 = 8401 slots, and
    // the last number used is 8400.
    const std::size_t total_numbers = (trips + warm_up) * std::size(client_counts) + 1;
    // Declared before the runtime so that it outlives the relay's threads, which write to it
    // through `emit`.
    RelayClock relay_clock(total_numbers);

    Runtime vellara_runtime;
    auto channel = std::make_shared<link::MessageChannel>(vellara_runtime.io, link::message_channel_capacity);
    auto store = std::make_shared<link::MessageStore>(vellara_runtime.io.get_executor());
    auto last_received = std::make_shared<link::LastReceived>(vellara_runtime.io.get_executor());
    link::EventEmitter emit = [&relay_clock](std::string_view, const nlohmann::ordered_json& payload,
                                             const std::function<void()>& delivered) {
        // The number is used directly as an index, so every post sent to this server must carry
        // one below `total_numbers`.
        const auto number = std::stoul(payload.at("data").get<std::string>());
        relay_clock.received[number].store(now_ns());
        delivered();
    };
    tcp::acceptor vellara_listener = vellara_runtime.listener();
    // Read before the listener is moved into the server's coroutine. The acceptor already listens,
    // so clients may connect before that coroutine first runs.
    const tcp::endpoint vellara_server = vellara_listener.local_endpoint();
    asio::co_spawn(vellara_runtime.io, link::run_socket_server(std::move(vellara_listener), channel, store),
                   asio::detached);
    asio::co_spawn(vellara_runtime.io, link::relay_socket_messages(channel, emit, last_received), asio::detached);

    Runtime minimal_runtime;
    tcp::acceptor minimal_listener = minimal_runtime.listener();
    const tcp::endpoint minimal_server = minimal_listener.local_endpoint();
    asio::co_spawn(minimal_runtime.io, accept_minimal(std::move(minimal_listener)), asio::detached);

    // The relay prints a line per message; keep the figures readable.
    std::fflush(stdout);
    // The duplicate keeps the original output open for the figures when `stdout` is then pointed
    // at /dev/null.
    std::FILE* figures = fdopen(dup(fileno(stdout)), "w");
    if (figures == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::fprintf(stderr, "cannot set aside the relay's lines\n");
        return 1;
    }

    std::fprintf(figures, "message socket round trip: %zu posts per configuration, runtime of %d threads\n", trips,
                 runtime_threads);
    std::fprintf(figures, "%-8s %-9s %10s %10s %12s\n", "clients", "server", "p50 us", "p99 us", "posts/s");
    std::size_t next_number = 1;
    for (const int clients : client_counts) {
        // The minimal server has no relay, so its posts need no distinct numbers and no clock.
        measure(minimal_server, clients, warm_up, 0, nullptr);
        measure(vellara_server, clients, warm_up, next_number, &relay_clock);
        // Moving past the warm-up keeps its messages out of the measured range's latencies.
        next_number += warm_up;
        const Figures minimal = measure(minimal_server, clients, trips, 0, nullptr);
        const std::size_t first = next_number;
        const Figures ours = measure(vellara_server, clients, trips, first, &relay_clock);
        next_number += trips;
        // The count repeats the rounding in `measure`; asking for numbers never sent would wait
        // out the deadline.
        const auto latencies = relay_latencies(
            relay_clock, first, trips / static_cast<std::size_t>(clients) * static_cast<std::size_t>(clients));
        std::fprintf(figures, "%-8d %-9s %10.1f %10.1f %12.0f\n", clients, "minimal", minimal.p50_us, minimal.p99_us,
                     minimal.per_second);
        std::fprintf(figures, "%-8d %-9s %10.1f %10.1f %12.0f\n", clients, "vellara", ours.p50_us, ours.p99_us,
                     ours.per_second);
        // Throughput above 1 favours the program's server; p50 or p99 above 1 means it is slower
        // than the minimal one.
        std::fprintf(figures, "%-8d ratio vellara/minimal: throughput %.2f, p50 %.2f, p99 %.2f\n", clients,
                     ours.per_second / minimal.per_second, ours.p50_us / minimal.p50_us, ours.p99_us / minimal.p99_us);
        std::fprintf(figures, "%-8d relay latency (write to relay receipt): p50 %.1f us, p99 %.1f us (%zu messages)\n",
                     clients, percentile_us(latencies, 0.50), percentile_us(latencies, 0.99), latencies.size());
    }
    std::fclose(figures);
    return 0;
}
