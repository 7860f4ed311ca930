// The program's own client of its message socket: one connection carrying
// one `SocketMessage`, as `add_image` and `save_change_image` post them.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vellara::link {

// Where the post goes and how long it waits for the server's reply. Tests
// point `port` at a server of their own on an ephemeral port.
struct SocketPostTarget {
    std::uint16_t port = 9313;  // on 127.0.0.1
    // The server replies once it has stored the message; waiting for that
    // (at most this long) means a script started right after the post reads
    // the new entry with its "GET_" query, never the previous one.
    std::chrono::milliseconds reply_wait{2000};
};

// {"type_":"…","data":"…"}: compact, keys in that order, strings escaped as
// JSON requires (quote, backslash, control characters), everything else,
// "/" and non-ASCII letters included, written unchanged.
std::string compact_message_text(const std::string& type_, const std::string& data);

// Opens the connection to 127.0.0.1:<port>; nothing when it cannot be made.
asio::awaitable<std::optional<asio::ip::tcp::socket>> connect_message_socket(SocketPostTarget target);

// Writes the message whole on the connection, then waits (bounded by
// `reply_wait`) for the server's reply and closes. A write error prints
// "Failed to send data: <error>" on standard error. Never fails.
asio::awaitable<void> send_socket_message(asio::ip::tcp::socket socket, std::string type_, std::string data,
                                          SocketPostTarget target);

// Connects and sends; when the connection cannot be made nothing is printed
// and nothing is retried. Never fails: the caller carries on in every case.
asio::awaitable<void> post_socket_message(std::string type_, std::string data, SocketPostTarget target = {});

}  // namespace vellara::link
