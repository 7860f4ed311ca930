// Reading and writing a connection of the message socket: at once without
// waiting where the bytes are there already (the common case on loopback:
// no timer, no trip through the event loop), or waiting within a time limit.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/error_code.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>

namespace vellara::link {

struct IoResult {
    asio::error_code error;
    std::size_t size = 0;
};

bool would_block(const asio::error_code& error);

// The bytes that have arrived already; `would_block` when none has, `eof`
// when the peer has shut its side.
IoResult read_ready(int descriptor, asio::mutable_buffer buffer);

// As much of `bytes` as the socket takes at once.
IoResult write_ready(int descriptor, asio::const_buffer bytes);

// Reads and drops what has arrived, at most `limit` bytes; the count
// dropped, and `eof` when the peer has shut its side, `would_block` when
// nothing more is there.
IoResult drop_ready(int descriptor, std::size_t limit);

// One read that gives up with `timed_out` when nothing came within `limit`,
// and one write of all of `bytes` that does so when they were not all taken.
// The socket's operations may also be cancelled from its own executor: the
// wait then ends as if its time were up. The connection's task owns the
// socket and awaits these at once.
// NOLINTBEGIN(cppcoreguidelines-avoid-reference-coroutine-parameters)
asio::awaitable<IoResult> read_some_within(asio::ip::tcp::socket& socket, asio::mutable_buffer buffer,
                                           std::chrono::steady_clock::duration limit);
asio::awaitable<IoResult> write_within(asio::ip::tcp::socket& socket, asio::const_buffer bytes,
                                       std::chrono::steady_clock::duration limit);
// NOLINTEND(cppcoreguidelines-avoid-reference-coroutine-parameters)

}  // namespace vellara::link
