/*
 * Answers one asynchronous command by awaiting the message kept in the app's LastReceived state
 * and returning it as JSON.
 */
#include "commands/rows.hpp"
#include "link/relay.hpp"

#include <array>

namespace vellara::commands {
namespace {

asio::awaitable<Outcome> get_last_received_command(shell::Invocation call) {
    auto state = call.app->state<link::LastReceived>();
    // A missing state ends the command with an error text before the pointer is handed on.
    if (!state) {
        co_return std::unexpected(std::string("state not managed"));
    }
    const link::SocketMessage message = co_await link::get_last_received(std::move(state));
    co_return nlohmann::ordered_json(link::to_json_value(message));
}

constexpr std::array rows = {
    CommandRow{"get_last_received", nullptr, get_last_received_command},
};

}  // namespace

std::span<const CommandRow> socket_rows() { return rows; }

}  // namespace vellara::commands
