#include "link/socket_server.hpp"

#include "json/utf8.hpp"
#include "json/value_scanner.hpp"
#include "link/console.hpp"
#include "link/socket_message_reader.hpp"
#include "link/socket_request.hpp"

#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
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

struct ReadResult {
    asio::error_code error;
    std::size_t size = 0;
};

// One read that gives up with `timed_out` when no byte arrives in time. The
// group waits for both operations, so nothing refers to the frame after it.
asio::awaitable<ReadResult> read_some_within(asio::ip::tcp::socket& socket, asio::mutable_buffer buffer,
                                             asio::steady_timer::duration limit) {
    asio::steady_timer timer(socket.get_executor(), limit);
    auto outcome =
        co_await asio::experimental::make_parallel_group(socket.async_read_some(buffer, asio::experimental::deferred),
                                                         timer.async_wait(asio::experimental::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    ReadResult result{std::get<1>(outcome), std::get<2>(outcome)};
    if (result.error == asio::error::operation_aborted) {
        result.error = asio::error::timed_out;
    }
    co_return result;
}

// Reads on after a first read that ended inside an unfinished JSON value,
// within the size and idle limits. Whatever arrived stays the request: an
// end of stream, a time-out or a read error end the reading, not the request.
asio::awaitable<void> read_rest_of_value(asio::ip::tcp::socket& socket, std::string& request,
                                         json::ValueScanner& scanner) {
    std::array<char, 4096> chunk{};
    while (request.size() < max_request_size) {
        const std::size_t room = std::min(chunk.size(), max_request_size - request.size());
        const ReadResult read = co_await read_some_within(socket, asio::buffer(chunk.data(), room), request_idle_limit);
        const std::string_view arrived(chunk.data(), read.size);
        request.append(arrived);
        if (read.error || scanner.feed(arrived) != json::ValueScanner::Verdict::unfinished) {
            co_return;
        }
    }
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
    asio::error_code send_error;
    co_await sender->async_send(asio::error_code{}, *message, asio::redirect_error(asio::use_awaitable, send_error));
    co_return store_post(store->messages, *message);
}

}  // namespace

asio::awaitable<void> handle_socket_connection(asio::ip::tcp::socket socket, std::shared_ptr<MessageChannel> sender,
                                               std::shared_ptr<MessageStore> store) {
    // The first read has no time limit: a silent client ties up only this task.
    std::string request(first_read_size, '\0');
    asio::error_code error;
    const std::size_t size =
        co_await socket.async_read_some(asio::buffer(request), asio::redirect_error(asio::use_awaitable, error));
    if (error && error != asio::error::eof) {
        print_line("无法读取数据: " + describe_io_error(error));
        co_return;
    }
    request.resize(error ? 0 : size);

    if (!is_query(request)) {
        json::ValueScanner scanner;
        if (scanner.feed(request) == json::ValueScanner::Verdict::unfinished && !error) {
            co_await read_rest_of_value(socket, request, scanner);
        }
    }

    std::string text = json::decode_utf8_lossy(request);
    const SocketOutcome outcome = co_await serve_request(std::move(text), sender, store);
    if (outcome.printed) {
        print_line(*outcome.printed);
    }

    co_await asio::async_write(socket, asio::buffer(outcome.reply), asio::redirect_error(asio::use_awaitable, error));
    if (error) {
        co_return;
    }
    // The end of the reply goes out before the close: closing with unread
    // request bytes (a cut post) would otherwise reset the connection and
    // the client could lose the reply.
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, error);
}

asio::awaitable<void> run_socket_server(asio::ip::tcp::acceptor listener, std::shared_ptr<MessageChannel> sender,
                                        std::shared_ptr<MessageStore> store) {
    for (;;) {
        // Each connection on a strand of its own: its task and its timers
        // never run at the same time, while connections run side by side.
        asio::ip::tcp::socket socket(asio::make_strand(listener.get_executor()));
        asio::error_code error;
        co_await listener.async_accept(socket, asio::redirect_error(asio::use_awaitable, error));
        if (error) {
            print_line("连接失败: " + describe_io_error(error));
            continue;
        }
        const auto executor = socket.get_executor();
        asio::co_spawn(executor, handle_socket_connection(std::move(socket), sender, store), asio::detached);
    }
}

}  // namespace vellara::link
