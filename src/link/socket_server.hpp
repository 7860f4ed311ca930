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
constexpr std::size_t max_request_size = std::size_t{64} * 1024;
constexpr std::chrono::seconds request_idle_limit{2};

// What one local program can tie up. Every other program on the machine may
// connect, so a connection that sends nothing, or a byte now and then, must
// not hold its descriptor for ever, and the open connections are counted.
struct ServerLimits {
    // Connections served at once; further ones wait in the listen queue
    // until one of these ends.
    std::size_t max_connections = 256;
    // From the accept to the end of the request, whatever the pace of its
    // bytes. A client that has sent nothing by then is closed without a
    // reply; one that has sent part of a post gets the reply for what came.
    std::chrono::milliseconds request_time_limit{std::chrono::seconds(10)};
    // Writing the reply, for a peer that takes no bytes.
    std::chrono::milliseconds reply_time_limit{std::chrono::seconds(10)};
    // After a failed accept (no descriptor left, say) the loop pauses before
    // it tries again: this long at first, twice as long after each further
    // failure, at most `accept_retry_max`. The failure is printed once for
    // the whole run of failures.
    std::chrono::milliseconds accept_retry_first{10};
    std::chrono::milliseconds accept_retry_max{1000};
};

// Accept loop: each connection is served by a task of its own, side by
// side, at most `limits.max_connections` at a time. Runs for the life of the
// process.
asio::awaitable<void> run_socket_server(asio::ip::tcp::acceptor listener, std::shared_ptr<MessageChannel> sender,
                                        std::shared_ptr<MessageStore> store, ServerLimits limits = {});

// Serves the one request of an accepted connection and closes it.
asio::awaitable<void> handle_socket_connection(asio::ip::tcp::socket socket, std::shared_ptr<MessageChannel> sender,
                                               std::shared_ptr<MessageStore> store, ServerLimits limits = {});

}  // namespace vellara::link
