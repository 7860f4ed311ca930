// Waits, without limit, until the local message port can be bound.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>

namespace vellara::app {

// Binds 127.0.0.1:port; every failed attempt prints the waiting line and
// waits `retry` before the next one.
asio::ip::tcp::acceptor wait_for_port(asio::io_context& runtime, unsigned short port,
                                      std::chrono::milliseconds retry = std::chrono::seconds(5));

}  // namespace vellara::app
