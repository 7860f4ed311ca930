// The relay: takes every message from the channel, keeps it as the last one
// received and publishes it to every window as `new-data`.
#pragma once

#include "link/shared_state.hpp"

#include <asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

namespace vellara::link {

// Hands one event with its payload to every window of the program and calls
// `delivered` (on any thread) once the windows have it. The emitter must
// call it exactly once unless it throws.
using EventEmitter =
    std::function<void(std::string_view event, const nlohmann::ordered_json& payload, std::function<void()> delivered)>;

// Messages the relay has handed to the emitter and whose delivery it has not
// heard of yet. The relay takes no further message from the channel while
// this many are on their way, so a stalled delivery (the GUI thread busy
// with a command) leaves the messages in the channel, whose capacity then
// holds the posters back: the program holds at most
// `message_channel_capacity + relay_window` messages for the pages.
constexpr std::size_t relay_window = 16;

// Runs until the channel is closed. Messages are published in the order
// they were sent. `LastReceived` is set before the event for the same
// message is emitted; an emitter that throws costs only that one event.
asio::awaitable<void> relay_socket_messages(std::shared_ptr<MessageChannel> receiver, EventEmitter emit,
                                            std::shared_ptr<LastReceived> last_received);

// Body of the command `get_last_received`: a copy of the last relayed message.
asio::awaitable<SocketMessage> get_last_received(std::shared_ptr<LastReceived> state);

}  // namespace vellara::link
