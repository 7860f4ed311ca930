#include "link/relay.hpp"

#include "link/console.hpp"

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>

namespace vellara::link {
namespace {

void emit_new_data(const EventEmitter& emit, const SocketMessage& message) {
    try {
        emit("new-data", to_json_value(message));
    } catch (const std::exception& failure) {
        print_line(std::string("new-data not sent: ") + failure.what());
    }
}

}  // namespace

asio::awaitable<void> relay_socket_messages(std::shared_ptr<MessageChannel> receiver, EventEmitter emit,
                                            std::shared_ptr<LastReceived> last_received) {
    for (;;) {
        asio::error_code error;
        SocketMessage message = co_await receiver->async_receive(asio::redirect_error(asio::use_awaitable, error));
        if (error) {
            co_return;
        }
        print_line("主任务接收到数据: " + debug_form(message));
        co_await last_received->mutex.lock();
        {
            AsyncLockGuard guard(last_received->mutex);
            last_received->message = message;
        }
        emit_new_data(emit, message);
    }
}

asio::awaitable<SocketMessage> get_last_received(std::shared_ptr<LastReceived> state) {
    co_await state->mutex.lock();
    AsyncLockGuard guard(state->mutex);
    co_return state->message;
}

}  // namespace vellara::link
