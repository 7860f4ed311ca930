// The relay: takes every message from the channel, keeps it as the last one
// received and publishes it to every window as `new-data`.
#pragma once

#include "link/shared_state.hpp"

#include <asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

namespace vellara::link {

// Sends one event with its payload to every window of the program.
using EventEmitter = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

// Runs until the channel is closed. `LastReceived` is set before the event
// for the same message is emitted; an emitter that throws costs only that
// one event.
asio::awaitable<void> relay_socket_messages(std::shared_ptr<MessageChannel> receiver, EventEmitter emit,
                                            std::shared_ptr<LastReceived> last_received);

// Body of the command `get_last_received`: a copy of the last relayed message.
asio::awaitable<SocketMessage> get_last_received(std::shared_ptr<LastReceived> state);

}  // namespace vellara::link
