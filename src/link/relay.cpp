#include "link/relay.hpp"

#include "link/console.hpp"

#include <algorithm>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>

namespace vellara::link {
namespace {

// Carries "the windows have this event" from whichever thread delivered it
// back to the relay. A confirmation that arrives while the relay is busy
// only lands in the buffer (no wake-up); the relay collects them when it
// next looks, and waits for one only when its window is full.
// (A payload-less signature trips this Asio version's channel traits.)
using Deliveries = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

// True when the event is on its way and a confirmation will arrive.
bool emit_new_data(const EventEmitter& emit, const SocketMessage& message,
                   const std::shared_ptr<Deliveries>& deliveries) {
    try {
        emit("new-data", to_json_value(message), [deliveries] { deliveries->try_send(asio::error_code{}, true); });
        return true;
    } catch (const std::exception& failure) {
        print_line(std::string("new-data not sent: ") + failure.what());
        return false;
    }
}

// Counts the confirmations that have arrived, without waiting.
std::size_t collect_deliveries(Deliveries& deliveries) {
    std::size_t confirmed = 0;
    while (deliveries.try_receive([](asio::error_code, bool) {})) {
        ++confirmed;
    }
    return confirmed;
}

}  // namespace

asio::awaitable<void> relay_socket_messages(std::shared_ptr<MessageChannel> receiver, EventEmitter emit,
                                            std::shared_ptr<LastReceived> last_received) {
    // Room for every confirmation that can be outstanding, so the emitter's
    // try_send never finds the buffer full.
    auto deliveries = std::make_shared<Deliveries>(co_await asio::this_coro::executor, relay_window);
    std::size_t on_their_way = 0;
    for (;;) {
        asio::error_code error;
        // (Never below zero, even for an emitter that confirms and then throws.)
        on_their_way -= std::min(on_their_way, collect_deliveries(*deliveries));
        if (on_their_way >= relay_window) {
            flush_printed();
            co_await deliveries->async_receive(asio::redirect_error(asio::use_awaitable, error));
            on_their_way -= std::min<std::size_t>(on_their_way, 1);
            continue;
        }
        SocketMessage message = co_await receiver->async_receive(asio::redirect_error(asio::use_awaitable, error));
        if (error) {
            flush_printed();
            co_return;
        }
        // Buffered: the lines go out in one write once the channel is empty,
        // instead of one write per message.
        print_line_buffered("主任务接收到数据: " + debug_form(message));
        {
            const std::lock_guard guard(last_received->mutex);
            last_received->message = message;
        }
        if (emit_new_data(emit, message, deliveries)) {
            ++on_their_way;
        }
        if (!receiver->ready()) {
            flush_printed();
        }
    }
}

asio::awaitable<SocketMessage> get_last_received(std::shared_ptr<LastReceived> state) {
    const std::lock_guard guard(state->mutex);
    co_return state->message;
}

}  // namespace vellara::link
