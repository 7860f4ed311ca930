// The local message socket on 127.0.0.1:9313: one request per connection,
// either a "GET_" query answered from the store or a posted `SocketMessage`
// that is relayed to the pages and stored by kind; one text reply, then the
// server closes the connection.
#pragma once

#include "link/server_limits.hpp"
#include "link/shared_state.hpp"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <memory>

namespace vellara::link {

// Accept loop: each connection is served side by side with the others, at
// most `limits.max_connections` at a time (see `ServerLimits`). Runs for the
// life of the process.
asio::awaitable<void> run_socket_server(asio::ip::tcp::acceptor listener, std::shared_ptr<MessageChannel> sender,
                                        std::shared_ptr<MessageStore> store, ServerLimits limits = {});

// Serves the one request of an accepted connection and closes it.
asio::awaitable<void> handle_socket_connection(asio::ip::tcp::socket socket, std::shared_ptr<MessageChannel> sender,
                                               std::shared_ptr<MessageStore> store, ServerLimits limits = {});

}  // namespace vellara::link
