#include "link/relay.hpp"
#include "link/socket_server.hpp"
#include "test_limits.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vellara::link {
namespace {

using namespace std::chrono_literals;

struct Emitted {
    std::string event;
    nlohmann::ordered_json payload;
    // What the relay had kept as last received at the moment of this event; it shows that keeping
    // comes before publishing.
    SocketMessage last_received_then;
};

class Relay : public ::testing::Test {
protected:
    void SetUp() override {
        for (int index = 0; index < 2; ++index) {
            threads_.emplace_back([this] { io_.run(); });
        }
    }
    void TearDown() override {
        // Dropping the guard alone would not end `run()` while a relay still waits on the channel,
        // so the context is stopped as well. The threads are joined before the members they use
        // are destroyed.
        work_.reset();
        io_.stop();
        for (auto& thread : threads_) {
            thread.join();
        }
    }

    std::future<void> start_relay() {
        EventEmitter emit = [this](std::string_view event, const nlohmann::ordered_json& payload,
                                   std::function<void()> delivered) {
            // `delivered` is called after `record` has returned and released `mutex_`, so whatever
            // the confirmation sets off may record again.
            if (record(event, payload, delivered)) {
                delivered();
            }
        };
        return asio::co_spawn(io_, relay_socket_messages(channel_, emit, last_received_), asio::use_future);
    }

    // Records the event; false when its delivery is held back instead of
    // to be confirmed at once.
    bool record(std::string_view event, const nlohmann::ordered_json& payload, const std::function<void()>& delivered) {
        std::lock_guard lock(mutex_);
        if (hold_delivery_) {
            held_.push_back(delivered);
        }
        // Read without the lock: the relay, on this same thread, has just
        // released it and nothing else writes it.
        emitted_.push_back({std::string(event), payload, last_received_->message});
        // The event is recorded before the throw, so a failed emit still counts in
        // `wait_for_events`. The flag is cleared first so that just one emit fails, and the waiter
        // is notified here because the throw skips the call below.
        if (throw_on_next_) {
            throw_on_next_ = false;
            changed_.notify_all();
            throw std::runtime_error("window gone");
        }
        changed_.notify_all();
        return !hold_delivery_;
    }

    // Returns a copy of what is recorded once there are at least `count` events, or whatever there
    // is when the limit runs out, so callers must check the size themselves. If enough are there
    // already, it returns at once.
    std::vector<Emitted> wait_for_events(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, testing::hang_limit, [&] { return emitted_.size() >= count; });
        return emitted_;
    }

    SocketMessage last_received() {
        return asio::co_spawn(io_, get_last_received(last_received_), asio::use_future).get();
    }

    asio::io_context io_;
    // Keeps `run()` from returning while nothing is spawned yet, as the threads start before any
    // test launches a coroutine.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
    std::shared_ptr<MessageChannel> channel_ = std::make_shared<MessageChannel>(io_, message_channel_capacity);
    std::shared_ptr<LastReceived> last_received_ = std::make_shared<LastReceived>();
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Emitted> emitted_;
    bool throw_on_next_ = false;
    // While set, deliveries are kept here instead of confirmed: the windows'
    // thread is busy.
    bool hold_delivery_ = false;
    // Confirmed entries are not removed, so `held_[n]` stays the callback of the n-th held event,
    // counting from 0.
    std::vector<std::function<void()>> held_;
    std::vector<std::thread> threads_;
};

nlohmann::ordered_json payload_of(const SocketMessage& message) {
    return {{"type_", message.type_}, {"data", message.data}};
}

TEST_F(Relay, PublishesEachMessageInOrderAfterKeepingIt) {
    EXPECT_EQ(last_received(), (SocketMessage{"", ""}));
    const std::vector<SocketMessage> messages = {
        {"selectionBounds", "1,2,3,4"}, {"layerInfo", "{\"w\":3}"}, {"exportMask", "\"quoted\"\n"}};
    ::testing::internal::CaptureStdout();
    auto relay = start_relay();
    for (const auto& message : messages) {
        ASSERT_TRUE(channel_->try_send(asio::error_code{}, message));
    }
    const auto emitted = wait_for_events(messages.size());
    // The capture ends as soon as the last event is recorded, so the relay must print each line
    // before it emits the event.
    const std::string printed = ::testing::internal::GetCapturedStdout();

    ASSERT_EQ(emitted.size(), messages.size());
    for (std::size_t index = 0; index < messages.size(); ++index) {
        EXPECT_EQ(emitted[index].event, "new-data");
        EXPECT_EQ(emitted[index].payload, payload_of(messages[index]));
        EXPECT_EQ(emitted[index].last_received_then, messages[index]);
    }
    EXPECT_EQ(last_received(), messages.back());
    EXPECT_EQ(printed,
              "主任务接收到数据: SocketMessage { type_: \"selectionBounds\", data: \"1,2,3,4\" }\n"
              "主任务接收到数据: SocketMessage { type_: \"layerInfo\", data: \"{\\\"w\\\":3}\" }\n"
              "主任务接收到数据: SocketMessage { type_: \"exportMask\", data: \"\\\"quoted\\\"\\n\" }\n");
}

TEST_F(Relay, FailedEmitCostsOnlyThatEvent) {
    // Set without the lock, which is fine only because the relay has not been started.
    throw_on_next_ = true;
    auto relay = start_relay();
    ASSERT_TRUE(channel_->try_send(asio::error_code{}, SocketMessage{"a", "1"}));
    ASSERT_TRUE(channel_->try_send(asio::error_code{}, SocketMessage{"b", "2"}));
    const auto emitted = wait_for_events(2);
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(emitted[1].payload, payload_of({"b", "2"}));
    EXPECT_EQ(last_received(), (SocketMessage{"b", "2"}));
}

TEST_F(Relay, ABusyWindowThreadLeavesTheMessagesInTheBoundedChannel) {
    hold_delivery_ = true;
    auto relay = start_relay();
    std::size_t next = 0;
    auto send_next = [this, &next] {
        const bool taken = channel_->try_send(asio::error_code{}, SocketMessage{"layerInfo", std::to_string(next)});
        // Counts accepted messages only, so a refused number is tried again and the numbers stay
        // free of gaps.
        next += taken ? 1 : 0;
        return taken;
    };
    // The relay hands `relay_window` messages to the windows and then waits
    // for their delivery; the channel fills up to its capacity behind them
    // and then refuses more, so a poster would wait instead of the queue
    // growing.
    for (std::size_t sent = 0; sent < relay_window; ++sent) {
        ASSERT_TRUE(send_next());
    }
    // The relay must have taken the whole window out first; messages still in the channel would
    // lower the count of free places measured next.
    ASSERT_EQ(wait_for_events(relay_window).size(), relay_window);
    std::size_t queued = 0;
    // The upper bound ends the loop should the channel never refuse.
    while (queued < 3 * message_channel_capacity && send_next()) {
        ++queued;
    }
    EXPECT_EQ(queued, message_channel_capacity);
    std::this_thread::sleep_for(100ms);
    // The count is already reached, so this reads the present total; the sleep above gave a relay
    // that oversteps its window time to show it.
    EXPECT_EQ(wait_for_events(relay_window).size(), relay_window);

    // Each confirmed delivery lets exactly one more message through, in order.
    for (std::size_t round = 1; round <= 3; ++round) {
        std::function<void()> confirm;
        {
            std::lock_guard lock(mutex_);
            ASSERT_EQ(held_.size(), relay_window + round - 1);
            confirm = held_[round - 1];
        }
        // Called without `mutex_`, since letting the relay go on leads to `record`, which takes
        // it. In round 1 this confirms message 0 and lets through message number `relay_window`,
        // as numbering starts at 0.
        confirm();
        const auto emitted = wait_for_events(relay_window + round);
        ASSERT_EQ(emitted.size(), relay_window + round);
        EXPECT_EQ(emitted.back().payload, payload_of({"layerInfo", std::to_string(relay_window + round - 1)}));
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(wait_for_events(1).size(), relay_window + 3);
    // Three taken out, three places free again.
    std::size_t refilled = 0;
    // The limit of 10 leaves room to see more than the three places expected.
    while (refilled < 10 && send_next()) {
        ++refilled;
    }
    EXPECT_EQ(refilled, 3U);

    // The windows catch up: every message arrives, in the order sent.
    std::vector<std::function<void()>> rest;
    {
        // Clearing the flag and copying the callbacks under one lock means that no callback can be
        // held after the copy and stay unconfirmed. The first three were confirmed above.
        std::lock_guard lock(mutex_);
        hold_delivery_ = false;
        rest.assign(held_.begin() + 3, held_.end());
    }
    for (const auto& confirm : rest) {
        confirm();
    }
    const auto emitted = wait_for_events(next);
    ASSERT_EQ(emitted.size(), next);
    for (std::size_t index = 0; index < next; ++index) {
        EXPECT_EQ(emitted[index].payload, payload_of({"layerInfo", std::to_string(index)}));
    }
}

TEST_F(Relay, EndsWhenTheChannelCloses) {
    auto relay = start_relay();
    channel_->close();
    // The bounded wait turns a relay that never ends into a failure instead of a hang.
    EXPECT_EQ(relay.wait_for(testing::hang_limit), std::future_status::ready);
}

TEST_F(Relay, EveryPostThatParsesReachesThePagesWhateverItsKind) {
    using asio::ip::tcp;
    tcp::acceptor listener(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    // Port 0 lets the system pick a free port, which must be read before the listener is moved
    // into the server.
    const tcp::endpoint endpoint = listener.local_endpoint();
    auto store = std::make_shared<MessageStore>(io_.get_executor());
    asio::co_spawn(io_, run_socket_server(std::move(listener), channel_, store), asio::detached);
    auto relay = start_relay();

    // "addimage" names a `DataType` and "layerInfo" does not, yet both must be relayed.
    const std::vector<SocketMessage> posts = {{"layerInfo", "{}"},
                                              {"addimage", "{\"url\":\"/a.png\"}"},
                                              {"saveImagePath", "/tmp"},
                                              {"placeImageAtMask", "0"}};
    for (const auto& post : posts) {
        asio::io_context client_io;
        tcp::socket client(client_io);
        client.connect(endpoint);
        asio::write(client, asio::buffer(to_json_value(post).dump()));
        std::string reply;
        asio::error_code error;
        // Reading to the server's close before the next post connects keeps the posts in a fixed
        // order.
        asio::read(client, asio::dynamic_buffer(reply), error);
        ASSERT_EQ(error, asio::error::eof);
    }
    const auto emitted = wait_for_events(posts.size());
    ASSERT_EQ(emitted.size(), posts.size());
    for (std::size_t index = 0; index < posts.size(); ++index) {
        EXPECT_EQ(emitted[index].payload, payload_of(posts[index]));
    }
    EXPECT_EQ(last_received(), posts.back());
}

}  // namespace
}  // namespace vellara::link
