#include "link/socket_server.hpp"

#include "json/utf8.hpp"
#include "json/value_scanner.hpp"
#include "link/accept_backoff.hpp"
#include "link/console.hpp"
#include "link/socket_message_reader.hpp"
#include "link/socket_request.hpp"

#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <string>
#include <tuple>
#include <utility>

namespace vellara::link {
namespace {

using Clock = std::chrono::steady_clock;

struct IoResult {
    asio::error_code error;
    std::size_t size = 0;
};

// Time left until `deadline`, never negative.
Clock::duration remaining(Clock::time_point deadline) { return std::max(deadline - Clock::now(), Clock::duration{}); }

// One operation that gives up with `timed_out` when it has not completed in
// time. The group waits for both operations, so nothing refers to the frame
// after it.
//
// These helpers take the connection's socket and buffers by reference: the
// connection's task owns them and awaits each helper at once, so they
// outlive every frame that refers to them.
// NOLINTBEGIN(cppcoreguidelines-avoid-reference-coroutine-parameters)
template <class Operation>
asio::awaitable<IoResult> within(asio::ip::tcp::socket& socket, Operation operation, Clock::duration limit) {
    asio::steady_timer timer(socket.get_executor(), limit);
    auto outcome = co_await asio::experimental::make_parallel_group(std::move(operation),
                                                                    timer.async_wait(asio::experimental::deferred))
                       .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    IoResult result{std::get<1>(outcome), std::get<2>(outcome)};
    if (result.error == asio::error::operation_aborted) {
        result.error = asio::error::timed_out;
    }
    co_return result;
}

asio::awaitable<IoResult> read_some_within(asio::ip::tcp::socket& socket, asio::mutable_buffer buffer,
                                           Clock::duration limit) {
    co_return co_await within(socket, socket.async_read_some(buffer, asio::experimental::deferred), limit);
}

// Reads on after a first read that ended inside an unfinished JSON value,
// within the size, idle and overall limits. Whatever arrived stays the
// request: an end of stream, a time-out or a read error end the reading,
// not the request.
asio::awaitable<void> read_rest_of_value(asio::ip::tcp::socket& socket, std::string& request,
                                         json::ValueScanner& scanner, Clock::time_point deadline) {
    std::array<char, 4096> chunk{};
    while (request.size() < max_request_size) {
        const std::size_t room = std::min(chunk.size(), max_request_size - request.size());
        const auto limit = std::min<Clock::duration>(request_idle_limit, remaining(deadline));
        const IoResult read = co_await read_some_within(socket, asio::buffer(chunk.data(), room), limit);
        const std::string_view arrived(chunk.data(), read.size);
        request.append(arrived);
        if (read.error || scanner.feed(arrived) != json::ValueScanner::Verdict::unfinished) {
            co_return;
        }
    }
}
// NOLINTEND(cppcoreguidelines-avoid-reference-coroutine-parameters)

asio::awaitable<SocketOutcome> serve_request(std::string text, std::shared_ptr<MessageChannel> sender,
                                             std::shared_ptr<MessageStore> store) {
    if (is_query(text)) {
        co_await store->mutex.lock();
        AsyncLockGuard guard(store->mutex);
        co_return answer_query(store->messages, query_kind(text));
    }
    auto message = read_socket_message(text);
    if (!message) {
        co_return refuse_unreadable(message.error());
    }
    co_await store->mutex.lock();
    AsyncLockGuard guard(store->mutex);
    // Every post that parses goes to the relay before its kind is tested:
    // the pages need kinds the store does not keep. The send waits, lock
    // held, while the channel is full, so posts reach the relay in the order
    // they took the lock. A closed channel (no relay) skips the send.
    asio::error_code send_error;
    co_await sender->async_send(asio::error_code{}, *message, asio::redirect_error(asio::use_awaitable, send_error));
    co_return store_post(store->messages, *message);
}

// The open connections, counted by a channel used as a semaphore: the
// accept loop puts a token in before each accept and waits while all
// `max_connections` places are taken; a connection takes its token out when
// it ends.
// (Its tokens carry a flag because Asio 1.22 cannot build a channel of
// bare error codes.)
using ConnectionSlots = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

// Frees the connection's place however its task ends.
struct SlotRelease {
    explicit SlotRelease(std::shared_ptr<ConnectionSlots> taken) : slots(std::move(taken)) {}
    SlotRelease(const SlotRelease&) = delete;
    SlotRelease& operator=(const SlotRelease&) = delete;
    SlotRelease(SlotRelease&&) = delete;
    SlotRelease& operator=(SlotRelease&&) = delete;
    ~SlotRelease() {
        slots->try_receive([](asio::error_code, bool) {});
    }
    std::shared_ptr<ConnectionSlots> slots;
};

asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, std::shared_ptr<MessageChannel> sender,
                                       std::shared_ptr<MessageStore> store, ServerLimits limits,
                                       std::shared_ptr<ConnectionSlots> slots) {
    const SlotRelease release(std::move(slots));
    co_await handle_socket_connection(std::move(socket), std::move(sender), std::move(store), limits);
}

}  // namespace

asio::awaitable<void> handle_socket_connection(asio::ip::tcp::socket socket, std::shared_ptr<MessageChannel> sender,
                                               std::shared_ptr<MessageStore> store, ServerLimits limits) {
    // The request must be complete by the deadline: a silent or trickling
    // client ties up its connection for that long at most.
    const Clock::time_point deadline = Clock::now() + limits.request_time_limit;
    std::string request(first_read_size, '\0');
    const IoResult first = co_await read_some_within(socket, asio::buffer(request), remaining(deadline));
    if (first.error && first.error != asio::error::eof) {
        print_line("无法读取数据: " + describe_io_error(first.error));
        co_return;
    }
    request.resize(first.error ? 0 : first.size);

    if (!is_query(request)) {
        json::ValueScanner scanner;
        if (scanner.feed(request) == json::ValueScanner::Verdict::unfinished && !first.error) {
            co_await read_rest_of_value(socket, request, scanner, deadline);
        }
    }

    std::string text = json::decode_utf8_lossy(request);
    const SocketOutcome outcome = co_await serve_request(std::move(text), sender, store);
    if (outcome.printed) {
        print_line(*outcome.printed);
    }

    const IoResult written =
        co_await within(socket, asio::async_write(socket, asio::buffer(outcome.reply), asio::experimental::deferred),
                        limits.reply_time_limit);
    if (written.error) {
        co_return;
    }
    // The end of the reply goes out before the close: closing with unread
    // request bytes (a cut post) would otherwise reset the connection and
    // the client could lose the reply.
    asio::error_code error;
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, error);
}

asio::awaitable<void> run_socket_server(asio::ip::tcp::acceptor listener, std::shared_ptr<MessageChannel> sender,
                                        std::shared_ptr<MessageStore> store, ServerLimits limits) {
    const auto executor = listener.get_executor();
    auto slots = std::make_shared<ConnectionSlots>(executor, std::max<std::size_t>(limits.max_connections, 1));
    AcceptBackoff backoff(limits.accept_retry_first, limits.accept_retry_max);
    asio::steady_timer pause(executor);
    for (;;) {
        co_await slots->async_send(asio::error_code{}, true, asio::use_awaitable);
        // Each connection on a strand of its own: its task and its timers
        // never run at the same time, while connections run side by side.
        asio::ip::tcp::socket socket(asio::make_strand(executor));
        asio::error_code error;
        co_await listener.async_accept(socket, asio::redirect_error(asio::use_awaitable, error));
        if (error) {
            slots->try_receive([](asio::error_code, bool) {});
            const AcceptBackoff::Step step = backoff.failed();
            if (step.report) {
                print_line("连接失败: " + describe_io_error(error));
            }
            pause.expires_after(step.pause);
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
            continue;
        }
        backoff.succeeded();
        const auto connection_executor = socket.get_executor();
        asio::co_spawn(connection_executor, serve_connection(std::move(socket), sender, store, limits, slots),
                       asio::detached);
    }
}

}  // namespace vellara::link
