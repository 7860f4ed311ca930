/*
 * Moves bytes on a connected socket in two ways that share one result type. The functions taking a
 * raw descriptor make system calls that return at once; the coroutines race an Asio operation
 * against a timer. A caller can try the first way, test its error with `would_block` and await the
 * second.
 */
#include "link/socket_io.hpp"

#include <sys/socket.h>
#include <algorithm>
#include <array>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <tuple>
#include <utility>

namespace vellara::link {
namespace {

asio::error_code last_os_error() { return {errno, asio::system_category()}; }

// One operation that gives up with `timed_out` when it has not completed in
// time. The group waits for both operations, so nothing refers to the frame
// after it.
// NOLINTBEGIN(cppcoreguidelines-avoid-reference-coroutine-parameters)
template <class Operation>
asio::awaitable<IoResult> within(asio::ip::tcp::socket& socket, Operation operation,
                                 std::chrono::steady_clock::duration limit) {
    asio::steady_timer timer(socket.get_executor(), limit);
    auto outcome = co_await asio::experimental::make_parallel_group(std::move(operation),
                                                                    timer.async_wait(asio::experimental::deferred))
                       .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    // Element 0 is the completion order; the operation's error and size follow, and the timer's
    // error is left unread.
    IoResult result{std::get<1>(outcome), std::get<2>(outcome)};
    // A cancelled operation ends with `operation_aborted`, whoever cancelled it. The size is kept,
    // so a write cut short still tells how much went out.
    if (result.error == asio::error::operation_aborted) {
        result.error = asio::error::timed_out;
    }
    co_return result;
}
// NOLINTEND(cppcoreguidelines-avoid-reference-coroutine-parameters)

}  // namespace

bool would_block(const asio::error_code& error) {
    // POSIX lets EAGAIN and EWOULDBLOCK differ, so both are tested.
    return error == asio::error::would_block || error == asio::error::try_again;
}

IoResult read_ready(int descriptor, asio::mutable_buffer buffer) {
    const ssize_t size = ::recv(descriptor, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (size > 0) {
        return {{}, static_cast<std::size_t>(size)};
    }
    // recv gives 0 for a shut peer but also for an empty buffer, so callers must offer room for at
    // least one byte.
    return {size == 0 ? asio::error_code(asio::error::eof) : last_os_error(), 0};
}

IoResult write_ready(int descriptor, asio::const_buffer bytes) {
    // Without MSG_NOSIGNAL, a send after the connection is broken would raise SIGPIPE; with it the
    // call just fails with EPIPE.
    const ssize_t size = ::send(descriptor, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (size >= 0) {
        return {{}, static_cast<std::size_t>(size)};
    }
    return {last_os_error(), 0};
}

IoResult drop_ready(int descriptor, std::size_t limit) {
    std::array<char, 4096> scratch{};
    IoResult dropped;
    while (dropped.size < limit) {
        // With a limit of 5000, room is 4096 and then, if that was filled, 904. Reaching the limit
        // ends the loop with no error set.
        const std::size_t room = std::min(scratch.size(), limit - dropped.size);
        const IoResult read = read_ready(descriptor, asio::buffer(scratch.data(), room));
        if (read.error) {
            dropped.error = read.error;
            break;
        }
        dropped.size += read.size;
    }
    return dropped;
}

// NOLINTBEGIN(cppcoreguidelines-avoid-reference-coroutine-parameters)
asio::awaitable<IoResult> read_some_within(asio::ip::tcp::socket& socket, asio::mutable_buffer buffer,
                                           std::chrono::steady_clock::duration limit) {
    co_return co_await within(socket, socket.async_read_some(buffer, asio::experimental::deferred), limit);
}

asio::awaitable<IoResult> write_within(asio::ip::tcp::socket& socket, asio::const_buffer bytes,
                                       std::chrono::steady_clock::duration limit) {
    co_return co_await within(socket, asio::async_write(socket, bytes, asio::experimental::deferred), limit);
}
// NOLINTEND(cppcoreguidelines-avoid-reference-coroutine-parameters)

}  // namespace vellara::link
