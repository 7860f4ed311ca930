#include "link/socket_post.hpp"

#include "link/console.hpp"
#include "link/error_line.hpp"

#include <asio/connect.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <nlohmann/json.hpp>

namespace vellara::link {
namespace {

// The reply is a short text; anything longer is not waited for.
constexpr std::size_t max_reply_size = std::size_t{64} * 1024;

// Reads the server's reply up to its close, or gives up when `limit` ends.
// The reply's text is not used: its arrival says the message was stored.
// The caller owns the socket and awaits this at once.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
asio::awaitable<void> await_reply(asio::ip::tcp::socket& socket, std::chrono::milliseconds limit) {
    std::string reply;
    asio::steady_timer timer(socket.get_executor(), limit);
    co_await asio::experimental::make_parallel_group(
        asio::async_read(socket, asio::dynamic_buffer(reply, max_reply_size), asio::experimental::deferred),
        timer.async_wait(asio::experimental::deferred))
        .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
}

}  // namespace

std::string compact_message_text(const std::string& type_, const std::string& data) {
    nlohmann::ordered_json message;
    message["type_"] = type_;
    message["data"] = data;
    // Invalid UTF-8 (never sent by the pages) becomes U+FFFD instead of an exception.
    return message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

asio::awaitable<std::optional<asio::ip::tcp::socket>> connect_message_socket(SocketPostTarget target) {
    asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
    const asio::ip::tcp::endpoint server(asio::ip::address_v4::loopback(), target.port);
    asio::error_code error;
    co_await socket.async_connect(server, asio::redirect_error(asio::use_awaitable, error));
    if (error) {
        co_return std::nullopt;
    }
    co_return std::optional<asio::ip::tcp::socket>(std::move(socket));
}

asio::awaitable<void> send_socket_message(asio::ip::tcp::socket socket, std::string type_, std::string data,
                                          SocketPostTarget target) {
    const std::string text = compact_message_text(type_, data);
    asio::error_code error;
    // async_write repeats until every byte is written; a write that takes
    // no byte ends it with an error.
    co_await asio::async_write(socket, asio::buffer(text), asio::redirect_error(asio::use_awaitable, error));
    if (error) {
        print_error_line("Failed to send data: " + describe_io_error(error));
        co_return;
    }
    // The end of our side tells the server the message is complete.
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, error);
    co_await await_reply(socket, target.reply_wait);
    socket.close(error);
}

asio::awaitable<void> post_socket_message(std::string type_, std::string data, SocketPostTarget target) {
    auto socket = co_await connect_message_socket(target);
    if (!socket) {
        co_return;
    }
    co_await send_socket_message(std::move(*socket), std::move(type_), std::move(data), target);
}

}  // namespace vellara::link
