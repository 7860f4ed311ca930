#include "link/relay.hpp"

#include "link/console.hpp"

#include <asio/experimental/concurrent_channel.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>

namespace vellara::link {
namespace {

// Carries "the windows have the event" from whichever thread delivered it
// back to the relay.
// (A payload-less signature trips this Asio version's channel traits.)
using Delivery = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

// True when the event is on its way and `delivery` will be signalled.
bool emit_new_data(const EventEmitter& emit, const SocketMessage& message, const std::shared_ptr<Delivery>& delivery) {
    try {
        emit("new-data", to_json_value(message), [delivery] { delivery->try_send(asio::error_code{}, true); });
        return true;
    } catch (const std::exception& failure) {
        print_line(std::string("new-data not sent: ") + failure.what());
        return false;
    }
}

}  // namespace

asio::awaitable<void> relay_socket_messages(std::shared_ptr<MessageChannel> receiver, EventEmitter emit,
                                            std::shared_ptr<LastReceived> last_received) {
    auto delivery = std::make_shared<Delivery>(co_await asio::this_coro::executor, 1);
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
        if (emit_new_data(emit, message, delivery)) {
            co_await delivery->async_receive(asio::redirect_error(asio::use_awaitable, error));
        }
    }
}

asio::awaitable<SocketMessage> get_last_received(std::shared_ptr<LastReceived> state) {
    co_await state->mutex.lock();
    AsyncLockGuard guard(state->mutex);
    co_return state->message;
}

}  // namespace vellara::link
