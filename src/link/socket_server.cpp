#include "link/socket_server.hpp"

#include "json/utf8.hpp"
#include "json/value_scanner.hpp"
#include "link/accept_backoff.hpp"
#include "link/connection_places.hpp"
#include "link/console.hpp"
#include "link/socket_io.hpp"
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
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vellara::link {
namespace {

using Clock = std::chrono::steady_clock;

// What every connection's task shares with the accept loop.
struct Server {
    std::shared_ptr<MessageChannel> sender;
    std::shared_ptr<MessageStore> store;
    ServerLimits limits;
    std::shared_ptr<ConnectionPlaces> places;  // none: a connection served on its own
};

// Time left until `deadline`, never negative.
Clock::duration remaining(Clock::time_point deadline) { return std::max(deadline - Clock::now(), Clock::duration{}); }

// The request as far as it has been read.
struct RequestRead {
    std::string request;
    json::ValueScanner scanner;
    // The reading ended inside an unfinished JSON value and the peer may
    // send the rest.
    bool more = false;
    // The peer has nothing more to send: its request is a query or a whole
    // JSON value, or it has shut its side. Otherwise the reading stopped
    // early (a broken value, a cut) and more bytes may be on their way.
    bool to_its_end = false;
    // The last read found the socket empty, or emptied it (it took less
    // than it had room for): nothing more had arrived at that moment.
    bool drained = false;
};

RequestRead start_request(std::string buffer, const IoResult& first) {
    RequestRead read;
    read.drained = first.error || first.size < buffer.size();
    buffer.resize(first.error ? 0 : first.size);
    read.request = std::move(buffer);
    const bool peer_done = first.error == asio::error::eof;
    if (is_query(read.request)) {
        read.to_its_end = true;
        return read;
    }
    const auto verdict = read.scanner.feed(read.request);
    read.more = verdict == json::ValueScanner::Verdict::unfinished && !peer_done;
    read.to_its_end = verdict == json::ValueScanner::Verdict::complete || peer_done;
    return read;
}

// Adds what a read after the first one brought (`error`: how it ended).
// The reading ends at the value's end, at the peer's end of stream and at a
// failed read; the request is what came.
void take_read(RequestRead& read, std::string_view arrived, const asio::error_code& error) {
    read.request.append(arrived);
    if (error) {
        read.more = false;
        read.to_its_end = error == asio::error::eof;
        return;
    }
    const auto verdict = read.scanner.feed(arrived);
    if (verdict != json::ValueScanner::Verdict::unfinished) {
        read.more = false;
        read.to_its_end = verdict == json::ValueScanner::Verdict::complete;
    }
}

// Reads on, without waiting, what has arrived of a request whose first read
// ended inside an unfinished JSON value: a post written in one piece is in
// the socket whole by then, and must be taken whole before anyone judges the
// connection's progress by the first read alone. Ends the reading at the
// size limit (the request is cut there); stops once the socket is empty.
void read_arrived(int descriptor, RequestRead& read) {
    std::array<char, 4096> chunk{};
    while (read.more) {
        if (read.request.size() >= max_request_size) {
            read.more = false;
            return;
        }
        const std::size_t room = std::min(chunk.size(), max_request_size - read.request.size());
        const IoResult got = read_ready(descriptor, asio::buffer(chunk.data(), room));
        read.drained = would_block(got.error) || got.size < room;
        if (would_block(got.error)) {
            return;
        }
        take_read(read, std::string_view(chunk.data(), got.size), got.error);
        if (read.drained) {
            return;
        }
    }
}

// A reply on its way out.
struct PendingReply {
    std::string text;
    std::size_t sent = 0;     // bytes of `text` written
    std::size_t read = 0;     // bytes of the request
    std::size_t dropped = 0;  // bytes read and dropped after the reply
    bool to_its_end = false;  // as in `RequestRead`
};

// After the whole reply, with the sending side shut: drops what the client
// has sent meanwhile. True when the connection can be closed at once
// without the close resetting it: the client has shut its side, or it had
// no more to send and has sent nothing since (or it broke the connection,
// or sent more than the server reads after a reply).
bool can_close_after_reply(int descriptor, PendingReply& reply, const ServerLimits& limits) {
    if (reply.dropped >= limits.linger_bytes) {
        return true;
    }
    const IoResult drop = drop_ready(descriptor, limits.linger_bytes - reply.dropped);
    reply.dropped += drop.size;
    if (!would_block(drop.error)) {
        return true;
    }
    return reply.to_its_end && drop.size == 0;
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

// These steps take the connection's socket, its request and its place by
// reference: the connection's task owns them and awaits each step at once,
// so they outlive every frame that refers to them.
// NOLINTBEGIN(cppcoreguidelines-avoid-reference-coroutine-parameters)

// The first read of a connection that had sent nothing when it was taken,
// within the request's time; empty (and printed) when it fails or the
// connection gives way first.
asio::awaitable<std::optional<RequestRead>> read_first(asio::ip::tcp::socket& socket, Clock::time_point opened,
                                                       const ServerLimits& limits, PlaceTicket& place) {
    std::string buffer(first_read_size, '\0');
    IoResult first = read_ready(socket.native_handle(), asio::buffer(buffer));
    if (would_block(first.error)) {
        if (place.update(ConnectionStage::reading, 0)) {
            const auto end = request_read_end(limits, opened, 0, Clock::now());
            first = co_await read_some_within(socket, asio::buffer(buffer), remaining(end));
        }
        if (first.error && !place.update(ConnectionStage::reading, 0)) {
            first.error = asio::error::connection_aborted;
        }
    }
    if (first.error && first.error != asio::error::eof) {
        print_line("无法读取数据: " + describe_io_error(first.error));
        co_return std::nullopt;
    }
    co_return start_request(std::move(buffer), first);
}

// Reads on after a read that ended inside an unfinished JSON value, while
// the request keeps within its size, its time and its pace and the
// connection keeps its place. What has arrived is always read before the
// place is looked at, so a post already in the socket is never judged
// unfinished. Whatever arrived stays the request when an end of stream, a
// time-out or a read error ends the reading. False when the connection gave
// way with its request still unfinished: what came is no request.
asio::awaitable<bool> read_rest_of_value(asio::ip::tcp::socket& socket, RequestRead& read, Clock::time_point opened,
                                         const ServerLimits& limits, PlaceTicket& place) {
    std::array<char, 4096> chunk{};
    for (;;) {
        if (!read.drained) {
            read_arrived(socket.native_handle(), read);
        }
        if (!read.more) {
            co_return true;
        }
        if (!place.update(ConnectionStage::reading, read.request.size())) {
            read_arrived(socket.native_handle(), read);
            co_return !read.more;
        }
        const auto end = request_read_end(limits, opened, read.request.size(), Clock::now());
        if (end <= Clock::now()) {
            co_return true;
        }
        const std::size_t room = std::min(chunk.size(), max_request_size - read.request.size());
        const IoResult got = co_await read_some_within(socket, asio::buffer(chunk.data(), room), remaining(end));
        if (got.error == asio::error::timed_out) {
            // Its time is up, or it was told to give way meanwhile.
            read_arrived(socket.native_handle(), read);
            co_return !read.more || place.update(ConnectionStage::reading, read.request.size());
        }
        take_read(read, std::string_view(chunk.data(), got.size), got.error);
        read.drained = got.size < room;
    }
}

// Ends a connection that gave way before its request was whole, without a
// reply: answering the part that came would refuse a post the client wrote
// whole. Its socket has just been read empty, so the close does not reset
// the connection over unread bytes.
void close_unfinished(asio::ip::tcp::socket& socket) {
    print_line("无法读取数据: " + describe_io_error(asio::error::connection_aborted));
    asio::error_code error;
    socket.close(error);
}

// Writes what is left of the reply within the reply's time limit, then
// ends the sending side. False when the reply did not all go out.
asio::awaitable<bool> send_rest_of_reply(asio::ip::tcp::socket& socket, PendingReply& reply, const ServerLimits& limits,
                                         PlaceTicket& place) {
    if (reply.sent < reply.text.size()) {
        const IoResult written = write_ready(socket.native_handle(), asio::buffer(reply.text) + reply.sent);
        if (written.error && !would_block(written.error)) {
            co_return false;
        }
        reply.sent += written.size;
    }
    if (reply.sent < reply.text.size()) {
        if (!place.update(ConnectionStage::replying, reply.read + reply.sent)) {
            co_return false;
        }
        const IoResult written =
            co_await write_within(socket, asio::buffer(reply.text) + reply.sent, limits.reply_time_limit);
        if (written.error) {
            co_return false;
        }
        reply.sent = reply.text.size();
    }
    asio::error_code error;
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, error);
    co_return true;
}

// After the reply to a request that was not read to its end, reads and
// drops what the client still sends until it closes, within the linger
// limits: closing with unread bytes would reset the connection, and the
// client could lose the reply it has not read yet.
asio::awaitable<void> linger(asio::ip::tcp::socket& socket, PendingReply& reply, const ServerLimits& limits,
                             PlaceTicket& place) {
    if (can_close_after_reply(socket.native_handle(), reply, limits)) {
        co_return;
    }
    const Clock::time_point end = Clock::now() + limits.linger_time_limit;
    std::array<char, 4096> scratch{};
    while (reply.dropped < limits.linger_bytes && place.update(ConnectionStage::lingering, reply.read + reply.sent)) {
        const std::size_t room = std::min(scratch.size(), limits.linger_bytes - reply.dropped);
        const IoResult got = co_await read_some_within(socket, asio::buffer(scratch.data(), room), remaining(end));
        if (got.error) {
            co_return;
        }
        reply.dropped += got.size;
    }
}

// NOLINTEND(cppcoreguidelines-avoid-reference-coroutine-parameters)

// Where a connection's task takes over from the accept loop.
struct Handover {
    Clock::time_point opened;
    std::optional<RequestRead> read;    // none: nothing has been read yet
    std::optional<PendingReply> reply;  // set: the request has been served

    [[nodiscard]] ConnectionProgress progress() const {
        if (reply) {
            const bool out = reply->sent == reply->text.size();
            return {out ? ConnectionStage::lingering : ConnectionStage::replying, reply->read + reply->sent, opened};
        }
        if (read) {
            return {read->more ? ConnectionStage::reading : ConnectionStage::waiting, read->request.size(), opened};
        }
        return {ConnectionStage::reading, 0, opened};
    }
};

// Serves a connection from where the accept loop left it. A connection that
// gives way before its request is whole is closed without a reply; one that
// gives way later has its whole request served, gets what of the reply its
// socket takes at once, and is closed.
asio::awaitable<void> serve_connection(std::shared_ptr<asio::ip::tcp::socket> connection, Handover handover,
                                       std::shared_ptr<const Server> server, PlaceTicket place) {
    asio::ip::tcp::socket& socket = *connection;
    const ServerLimits& limits = server->limits;
    if (!handover.reply) {
        if (!handover.read) {
            handover.read = co_await read_first(socket, handover.opened, limits, place);
            if (!handover.read) {
                co_return;
            }
        }
        RequestRead& read = *handover.read;
        if (read.more && !co_await read_rest_of_value(socket, read, handover.opened, limits, place)) {
            close_unfinished(socket);
            co_return;
        }
        const bool kept = place.update(ConnectionStage::waiting, read.request.size());
        const SocketOutcome outcome =
            co_await serve_request(json::decode_utf8_lossy(read.request), server->sender, server->store);
        if (outcome.printed) {
            print_line(*outcome.printed);
        }
        PendingReply& reply = handover.reply.emplace(PendingReply{outcome.reply, 0, read.request.size()});
        reply.to_its_end = read.to_its_end;
        if (!kept) {
            const IoResult written = write_ready(socket.native_handle(), asio::buffer(reply.text));
            if (!written.error && written.size == reply.text.size()) {
                ::shutdown(socket.native_handle(), SHUT_WR);
                (void)drop_ready(socket.native_handle(), limits.linger_bytes);
            }
            co_return;
        }
    }
    if (co_await send_rest_of_reply(socket, *handover.reply, limits, place)) {
        co_await linger(socket, *handover.reply, limits, place);
    }
}

// How a connection is made to give way: its pending read or write is
// cancelled on its own strand, and its next look at its place finds none.
std::function<void()> give_way_of(const std::shared_ptr<asio::ip::tcp::socket>& socket) {
    return [weak = std::weak_ptr(socket), executor = socket->get_executor()] {
        asio::post(executor, [weak] {
            if (const auto held = weak.lock()) {
                asio::error_code error;
                held->cancel(error);
            }
        });
    };
}

// Hands an accepted connection to a task of its own, on a strand of its
// own: its task and its timers never run at the same time, while
// connections run side by side. It takes a place, and at the cap the
// connection with the least progress gives way.
void start_task(int descriptor, const asio::any_io_executor& executor, Handover handover,
                const std::shared_ptr<const Server>& server) {
    auto socket = std::make_shared<asio::ip::tcp::socket>(asio::make_strand(executor));
    asio::error_code error;
    socket->assign(asio::ip::tcp::v4(), descriptor, error);
    if (error) {
        ::close(descriptor);
        return;
    }
    PlaceTicket place(server->places, server->places->enter(handover.progress(), give_way_of(socket)));
    const auto connection_executor = socket->get_executor();
    asio::co_spawn(connection_executor,
                   serve_connection(std::move(socket), std::move(handover), server, std::move(place)), asio::detached);
}

// Answers a request read whole when nothing has to wait. True when the
// connection is done with and can be closed; otherwise `handover` says
// where its task goes on: the request waits its turn, the reply is not all
// out, or the client may still be sending.
bool answer_at_once(int descriptor, const RequestRead& read, Handover& handover, const Server& server) {
    auto outcome = serve_now(json::decode_utf8_lossy(read.request), *server.sender, *server.store);
    if (!outcome) {
        return false;
    }
    if (outcome->printed) {
        print_line(*outcome->printed);
    }
    PendingReply& reply = handover.reply.emplace(PendingReply{std::move(outcome->reply), 0, read.request.size()});
    reply.to_its_end = read.to_its_end;
    const IoResult written = write_ready(descriptor, asio::buffer(reply.text));
    if (written.error && !would_block(written.error)) {
        return true;  // the peer is gone
    }
    reply.sent = written.size;
    if (reply.sent < reply.text.size()) {
        return false;
    }
    ::shutdown(descriptor, SHUT_WR);
    return can_close_after_reply(descriptor, reply, server.limits);
}

// Serves a connection the accept loop has just taken. A request that has
// arrived whole (beyond the first read too, when that ended inside its
// value) and needs no wait is read, served and answered right here,
// with no task, timer or trip through the event loop; the rest goes on in a
// task from where this left off.
void serve_accepted(int descriptor, const asio::any_io_executor& executor,
                    const std::shared_ptr<const Server>& server) {
    Handover handover;
    handover.opened = Clock::now();
    std::string buffer(first_read_size, '\0');
    const IoResult first = read_ready(descriptor, asio::buffer(buffer));
    if (!would_block(first.error)) {
        if (first.error && first.error != asio::error::eof) {
            print_line("无法读取数据: " + describe_io_error(first.error));
            ::close(descriptor);
            return;
        }
        RequestRead& read = handover.read.emplace(start_request(std::move(buffer), first));
        if (!read.drained) {
            read_arrived(descriptor, read);
        }
        if (!read.more && answer_at_once(descriptor, read, handover, *server)) {
            ::close(descriptor);
            return;
        }
    }
    start_task(descriptor, executor, std::move(handover), server);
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
        asio::error_code error(errno, asio::system_category());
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

// Room made among the places while the accept loop waits for some: a
// channel used as a signal, holding at most one token.
// (Its tokens carry a flag because Asio 1.22 cannot build a channel of
// bare error codes.)
using RoomSignal = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

// The places of the server's connections; room made among them is signalled
// on `room`.
std::shared_ptr<ConnectionPlaces> make_places(const ServerLimits& limits, const std::shared_ptr<RoomSignal>& room) {
    return std::make_shared<ConnectionPlaces>(limits.max_connections, limits.pace_grace,
                                              [room] { room->try_send(asio::error_code{}, true); });
}

}  // namespace

asio::awaitable<void> handle_socket_connection(asio::ip::tcp::socket socket, std::shared_ptr<MessageChannel> sender,
                                               std::shared_ptr<MessageStore> store, ServerLimits limits) {
    auto server = std::make_shared<const Server>(Server{std::move(sender), std::move(store), limits, nullptr});
    Handover handover;
    handover.opened = Clock::now();
    co_await serve_connection(std::make_shared<asio::ip::tcp::socket>(std::move(socket)), std::move(handover),
                              std::move(server), PlaceTicket{});
}

asio::awaitable<void> run_socket_server(asio::ip::tcp::acceptor listener, std::shared_ptr<MessageChannel> sender,
                                        std::shared_ptr<MessageStore> store, ServerLimits limits) {
    const auto executor = listener.get_executor();
    auto room = std::make_shared<RoomSignal>(executor, 1);
    auto places = make_places(limits, room);
    const auto server = std::make_shared<const Server>(Server{sender, std::move(store), limits, std::move(places)});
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
        // The loop takes a connection while a place is free or can be given
        // way, so slow clients at the cap do not keep a newcomer in the
        // listen queue; only while every place waits for the store or the
        // channel does it wait for one of them to end.
        if (!server->places->has_room()) {
            co_await room->async_receive(asio::redirect_error(asio::use_awaitable, error));
            continue;
        }
        const auto accepted = co_await accept_next(listener);
        if (!accepted) {
            const AcceptBackoff::Step step = backoff.failed();
            if (step.report) {
                print_line("连接失败: " + describe_io_error(accepted.error()));
            }
            pause.expires_after(step.pause);
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
            continue;
        }
        backoff.succeeded();
        serve_accepted(*accepted, executor, server);
        // The relay shares this thread: let it take what was just sent
        // before the next connection, so a burst of posts does not fill the
        // channel and push the rest of the burst onto the slower waiting path.
        if (sender->ready()) {
            co_await asio::post(executor, asio::use_awaitable);
        }
    }
}

}  // namespace vellara::link
