// The local message socket on 127.0.0.1:9313: one request per connection,
// either a "GET_" query answered from the store or a posted `SocketMessage`
// that is relayed to the pages and stored by kind; one text reply, then the
// server closes the connection.
#pragma once

#include "link/shared_state.hpp"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <memory>

namespace vellara::link {

// The first read takes at most this much; a request that fits it and is
// complete (or plainly broken) is handled from that one read.
constexpr std::size_t first_read_size = 1024;
// A post whose first read ends inside an unfinished JSON value is read on
// until the value ends, the peer shuts its side, this much has arrived or no
// byte came for `request_idle_limit`. Larger posts are cut there.
constexpr std::size_t max_request_size = 64 * 1024;
constexpr std::chrono::seconds request_idle_limit{2};

// Accept loop: each connection is served by a task of its own, side by
// side. Runs for the life of the process.
asio::awaitable<void> run_socket_server(asio::ip::tcp::acceptor listener, std::shared_ptr<MessageChannel> sender,
                                        std::shared_ptr<MessageStore> store);

// Serves the one request of an accepted connection and closes it.
asio::awaitable<void> handle_socket_connection(asio::ip::tcp::socket socket, std::shared_ptr<MessageChannel> sender,
                                               std::shared_ptr<MessageStore> store);

}  // namespace vellara::link
