#include "link/socket_server.hpp"

#include "json/utf8.hpp"
#include "json/value_scanner.hpp"
#include "link/accept_backoff.hpp"
#include "link/console.hpp"
#include "link/socket_message_reader.hpp"
#include "link/socket_request.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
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

asio::error_code last_os_error() { return {errno, asio::system_category()}; }

bool would_block(const asio::error_code& error) {
    return error == asio::error::would_block || error == asio::error::try_again;
}

// The bytes that have arrived already, without waiting: the client of this
// socket writes its request right after connecting, so by the time a
// connection is served its request is usually there and the read needs no
// timer and no trip through the event loop. `would_block` when nothing has
// arrived yet.
IoResult read_ready(int descriptor, asio::mutable_buffer buffer) {
    const ssize_t size = ::recv(descriptor, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (size > 0) {
        return {{}, static_cast<std::size_t>(size)};
    }
    return {size == 0 ? asio::error_code(asio::error::eof) : last_os_error(), 0};
}

// As much of `bytes` as the socket takes at once, without waiting.
IoResult write_ready(int descriptor, asio::const_buffer bytes) {
    const ssize_t size = ::send(descriptor, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (size >= 0) {
        return {{}, static_cast<std::size_t>(size)};
    }
    return {last_os_error(), 0};
}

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

// Writes the reply from `offset` on within the time limit, then ends the
// sending side. The end of the reply goes out before the close: closing
// with unread request bytes (a cut post) would otherwise reset the
// connection and the client could lose the reply.
asio::awaitable<void> send_reply(asio::ip::tcp::socket& socket, const std::string& reply, std::size_t offset,
                                 std::chrono::milliseconds limit) {
    // A reply this short nearly always fits the socket's buffer whole.
    IoResult written = write_ready(socket.native_handle(), asio::buffer(reply) + offset);
    if (would_block(written.error) || (!written.error && offset + written.size < reply.size())) {
        const asio::const_buffer rest = asio::buffer(reply) + offset + written.size;
        written = co_await within(socket, asio::async_write(socket, rest, asio::experimental::deferred), limit);
    }
    if (!written.error) {
        asio::error_code error;
        socket.shutdown(asio::ip::tcp::socket::shutdown_send, error);
    }
}
// NOLINTEND(cppcoreguidelines-avoid-reference-coroutine-parameters)

// The request as far as its first read brought it.
struct FirstRead {
    std::string request;
    json::ValueScanner scanner;
    // The read ended inside an unfinished JSON value and the peer may send
    // the rest.
    bool more = false;
};

FirstRead start_request(std::string buffer, const IoResult& first) {
    FirstRead read;
    buffer.resize(first.error ? 0 : first.size);
    read.request = std::move(buffer);
    if (!is_query(read.request)) {
        read.more = read.scanner.feed(read.request) == json::ValueScanner::Verdict::unfinished && !first.error;
    }
    return read;
}

// Serves a whole request at once when nothing has to wait: the store is
// free and the channel has room (or is closed). Empty when the request must
// wait its turn in a task of its own.
std::optional<SocketOutcome> serve_now(const std::string& text, MessageChannel& sender, MessageStore& store) {
    if (is_query(text)) {
        if (!store.mutex.try_lock()) {
            return std::nullopt;
        }
        const AsyncLockGuard guard(store.mutex);
        return answer_query(store.messages, query_kind(text));
    }
    auto message = read_socket_message(text);
    if (!message) {
        return refuse_unreadable(message.error());
    }
    if (!store.mutex.try_lock()) {
        return std::nullopt;
    }
    const AsyncLockGuard guard(store.mutex);
    if (!sender.try_send(asio::error_code{}, *message) && sender.is_open()) {
        return std::nullopt;
    }
    return store_post(store.messages, *message);
}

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
    if (!sender->try_send(asio::error_code{}, *message) && sender->is_open()) {
        asio::error_code send_error;
        co_await sender->async_send(asio::error_code{}, *message,
                                    asio::redirect_error(asio::use_awaitable, send_error));
    }
    co_return store_post(store->messages, *message);
}

// Reads what is missing of the request, serves it and replies.
asio::awaitable<void> finish_connection(asio::ip::tcp::socket socket, FirstRead read, Clock::time_point deadline,
                                        std::shared_ptr<MessageChannel> sender, std::shared_ptr<MessageStore> store,
                                        ServerLimits limits) {
    if (read.more) {
        co_await read_rest_of_value(socket, read.request, read.scanner, deadline);
    }
    const SocketOutcome outcome = co_await serve_request(json::decode_utf8_lossy(read.request), sender, store);
    if (outcome.printed) {
        print_line(*outcome.printed);
    }
    co_await send_reply(socket, outcome.reply, 0, limits.reply_time_limit);
}

// The open connections, counted by a channel used as a semaphore: the
// accept loop puts a token in before each accept and waits while all
// `max_connections` places are taken; a connection takes its token out when
// it ends.
// (Its tokens carry a flag because Asio 1.22 cannot build a channel of
// bare error codes.)
using ConnectionSlots = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

void release_slot(ConnectionSlots& slots) {
    slots.try_receive([](asio::error_code, bool) {});
}

// Closes a connection served without a task and frees its place.
void close_connection(int descriptor, ConnectionSlots& slots) {
    ::close(descriptor);
    release_slot(slots);
}

// Frees the connection's place however its task ends.
struct SlotRelease {
    explicit SlotRelease(std::shared_ptr<ConnectionSlots> taken) : slots(std::move(taken)) {}
    SlotRelease(const SlotRelease&) = delete;
    SlotRelease& operator=(const SlotRelease&) = delete;
    SlotRelease(SlotRelease&&) = delete;
    SlotRelease& operator=(SlotRelease&&) = delete;
    ~SlotRelease() { release_slot(*slots); }
    std::shared_ptr<ConnectionSlots> slots;
};

// Where a connection's task takes over from the accept loop.
struct Handover {
    std::optional<FirstRead> read;  // none: nothing has been read yet
    std::string reply;              // set: only this reply is left to send,
    std::size_t reply_sent = 0;     // from this byte on
    bool reply_only = false;
    Clock::time_point deadline;
};

asio::awaitable<void> continue_connection(asio::ip::tcp::socket socket, Handover handover,
                                          std::shared_ptr<MessageChannel> sender, std::shared_ptr<MessageStore> store,
                                          ServerLimits limits, std::shared_ptr<ConnectionSlots> slots) {
    const SlotRelease release(std::move(slots));
    if (handover.reply_only) {
        co_await send_reply(socket, handover.reply, handover.reply_sent, limits.reply_time_limit);
    } else if (handover.read) {
        co_await finish_connection(std::move(socket), std::move(*handover.read), handover.deadline, std::move(sender),
                                   std::move(store), limits);
    } else {
        co_await handle_socket_connection(std::move(socket), std::move(sender), std::move(store), limits);
    }
}

// Hands an accepted connection to a task of its own, on a strand of its
// own: its task and its timers never run at the same time, while
// connections run side by side.
void start_task(int descriptor, const asio::any_io_executor& executor, Handover handover,
                const std::shared_ptr<MessageChannel>& sender, const std::shared_ptr<MessageStore>& store,
                const ServerLimits& limits, const std::shared_ptr<ConnectionSlots>& slots) {
    asio::ip::tcp::socket socket(asio::make_strand(executor));
    asio::error_code error;
    socket.assign(asio::ip::tcp::v4(), descriptor, error);
    if (error) {
        close_connection(descriptor, *slots);
        return;
    }
    const auto connection_executor = socket.get_executor();
    asio::co_spawn(connection_executor,
                   continue_connection(std::move(socket), std::move(handover), sender, store, limits, slots),
                   asio::detached);
}

// Answers a request read whole when nothing has to wait. True when the
// reply is out (or the peer is gone) and the connection can be closed;
// otherwise `handover` says where its task goes on.
bool answer_at_once(int descriptor, const std::string& request, Handover& handover, MessageChannel& sender,
                    MessageStore& store) {
    auto outcome = serve_now(json::decode_utf8_lossy(request), sender, store);
    if (!outcome) {
        return false;
    }
    if (outcome->printed) {
        print_line(*outcome->printed);
    }
    const IoResult written = write_ready(descriptor, asio::buffer(outcome->reply));
    if (!would_block(written.error) && (written.error || written.size == outcome->reply.size())) {
        if (!written.error) {
            ::shutdown(descriptor, SHUT_WR);
        }
        return true;
    }
    handover.reply = std::move(outcome->reply);
    handover.reply_sent = written.error ? 0 : written.size;
    handover.reply_only = true;
    return false;
}

// Serves a connection the accept loop has just taken. A request that has
// arrived whole and needs no wait is read, served and answered right here,
// with no task, timer or trip through the event loop; the rest goes on in a
// task from where this left off.
void serve_accepted(int descriptor, const asio::any_io_executor& executor,
                    const std::shared_ptr<MessageChannel>& sender, const std::shared_ptr<MessageStore>& store,
                    const ServerLimits& limits, const std::shared_ptr<ConnectionSlots>& slots) {
    Handover handover;
    handover.deadline = Clock::now() + limits.request_time_limit;
    std::string buffer(first_read_size, '\0');
    const IoResult first = read_ready(descriptor, asio::buffer(buffer));
    if (!would_block(first.error)) {
        if (first.error && first.error != asio::error::eof) {
            print_line("无法读取数据: " + describe_io_error(first.error));
            close_connection(descriptor, *slots);
            return;
        }
        const FirstRead& read = handover.read.emplace(start_request(std::move(buffer), first));
        if (!read.more && answer_at_once(descriptor, read.request, handover, *sender, *store)) {
            close_connection(descriptor, *slots);
            return;
        }
    }
    start_task(descriptor, executor, std::move(handover), sender, store, limits, slots);
}

// The next connection's descriptor (non-blocking), waiting for one when
// none is pending; or the accept's failure. The accept loop owns the
// listener and awaits this at once.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
asio::awaitable<std::expected<int, asio::error_code>> accept_next(asio::ip::tcp::acceptor& listener) {
    for (;;) {
        const int descriptor = ::accept4(listener.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor >= 0) {
            co_return descriptor;
        }
        asio::error_code error = last_os_error();
        // A connection that was reset before it was taken, or a signal:
        // nothing to report, take the next one.
        if (error == asio::error::connection_aborted || error == asio::error::interrupted) {
            continue;
        }
        if (!would_block(error)) {
            co_return std::unexpected(error);
        }
        co_await listener.async_wait(asio::ip::tcp::acceptor::wait_read,
                                     asio::redirect_error(asio::use_awaitable, error));
        if (error) {
            co_return std::unexpected(error);
        }
    }
}

}  // namespace

asio::awaitable<void> handle_socket_connection(asio::ip::tcp::socket socket, std::shared_ptr<MessageChannel> sender,
                                               std::shared_ptr<MessageStore> store, ServerLimits limits) {
    // The request must be complete by the deadline: a silent or trickling
    // client ties up its connection for that long at most.
    const Clock::time_point deadline = Clock::now() + limits.request_time_limit;
    std::string buffer(first_read_size, '\0');
    IoResult first = read_ready(socket.native_handle(), asio::buffer(buffer));
    if (would_block(first.error)) {
        first = co_await read_some_within(socket, asio::buffer(buffer), remaining(deadline));
    }
    if (first.error && first.error != asio::error::eof) {
        print_line("无法读取数据: " + describe_io_error(first.error));
        co_return;
    }
    co_await finish_connection(std::move(socket), start_request(std::move(buffer), first), deadline, std::move(sender),
                               std::move(store), limits);
}

asio::awaitable<void> run_socket_server(asio::ip::tcp::acceptor listener, std::shared_ptr<MessageChannel> sender,
                                        std::shared_ptr<MessageStore> store, ServerLimits limits) {
    const auto executor = listener.get_executor();
    auto slots = std::make_shared<ConnectionSlots>(executor, std::max<std::size_t>(limits.max_connections, 1));
    AcceptBackoff backoff(limits.accept_retry_first, limits.accept_retry_max);
    asio::steady_timer pause(executor);
    // Accepts are tried at once and waited for only when none is pending,
    // so the listener must never block the runtime.
    asio::error_code error;
    listener.non_blocking(true, error);
    // Connections are handed over only once their first bytes have arrived
    // (or the peer has closed, or the wait below has passed): the request is
    // then read at once in the loop, without a task, a registration with the
    // event loop and a second wake-up per post. Silent connections wait in
    // the kernel, not in this loop's places. Best effort: without it the
    // loop still serves every connection, only less cheaply.
    const int defer_seconds = static_cast<int>(
        std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::seconds>(limits.request_time_limit).count()));
    (void)::setsockopt(listener.native_handle(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_seconds, sizeof defer_seconds);
    for (;;) {
        if (!slots->try_send(asio::error_code{}, true)) {
            co_await slots->async_send(asio::error_code{}, true, asio::use_awaitable);
        }
        const auto accepted = co_await accept_next(listener);
        if (!accepted) {
            release_slot(*slots);
            const AcceptBackoff::Step step = backoff.failed();
            if (step.report) {
                print_line("连接失败: " + describe_io_error(accepted.error()));
            }
            pause.expires_after(step.pause);
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
            continue;
        }
        backoff.succeeded();
        serve_accepted(*accepted, executor, sender, store, limits, slots);
        // The relay shares this thread: let it take what was just sent
        // before the next connection, so a burst of posts does not fill the
        // channel and push the rest of the burst onto the slower waiting path.
        if (sender->ready()) {
            co_await asio::post(executor, asio::use_awaitable);
        }
    }
}

}  // namespace vellara::link
