// The start-up hook's relay as the pages see it, and the compiled-in version.
#include "app/config.hpp"
#include "app/startup_windows.hpp"
#include "fake_shell.hpp"
#include "test_limits.hpp"

#include <gtest/gtest.h>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <thread>

using namespace vellara;
using namespace std::chrono_literals;
using vellara::testing::FakeApp;
using vellara::testing::FakeWindow;

TEST(SetupApp, RelaysNewDataWithTypeBeforeDataCompact) {
    asio::io_context runtime;
    auto work = asio::make_work_guard(runtime);
    std::thread runner([&runtime] { runtime.run(); });

    auto app = std::make_shared<FakeApp>();
    app->add(std::make_shared<FakeWindow>("main", shell::PhysicalSize{400, 850}));
    app->add(std::make_shared<FakeWindow>("splashscreen", shell::PhysicalSize{400, 850}));
    app->manage(std::make_shared<link::LastReceived>());
    auto channel = std::make_shared<link::MessageChannel>(runtime, link::message_channel_capacity);

    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(app::setup_app(app, channel, runtime.get_executor()));
    ASSERT_TRUE(channel->try_send(asio::error_code{}, link::SocketMessage{"layerInfo", "{\"w\":3}"}));
    const auto end = std::chrono::steady_clock::now() + vellara::testing::hang_limit;
    while (app->emitted().empty() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(10ms);
    }
    ::testing::internal::GetCapturedStdout();

    const auto events = app->emitted();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].first, "new-data");
    EXPECT_EQ(events[0].second.dump(), R"({"type_":"layerInfo","data":"{\"w\":3}"})");

    channel->close();
    work.reset();
    runtime.stop();
    runner.join();
    app->pool.join();
}

TEST(AppConfig, CarriesTheBuildsOneVersionNumber) { EXPECT_EQ(app::app_config().version, VELLARA_PROJECT_VERSION); }
