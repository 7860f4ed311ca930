// State shared between the socket's connection tasks, the relay task and the
// command table: the bounded message channel, the store of the latest message
// per data type and the last relayed message.
#pragma once

#include "link/async_mutex.hpp"
#include "link/data_type.hpp"
#include "link/socket_message.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <cstddef>
#include <mutex>

namespace vellara::link {

// A send waits while this many messages wait for the relay, so a stalled
// relay slows the posters instead of growing memory.
constexpr std::size_t message_channel_capacity = 100;

using MessageChannel = asio::experimental::concurrent_channel<void(asio::error_code, SocketMessage)>;

// The latest message per kind, shared by the accept loop and every
// connection task. Posts hold the lock across the channel send, so they are
// relayed and stored in one order.
struct MessageStore {
    explicit MessageStore(const asio::any_io_executor& executor) : mutex(executor) {}
    AsyncMutex mutex;
    StoredMessages messages;
};

// The most recently relayed message; starts with two empty texts. Its lock
// is only ever held for a copy, never across a wait, so a plain mutex does.
struct LastReceived {
    std::mutex mutex;
    SocketMessage message;
};

}  // namespace vellara::link
