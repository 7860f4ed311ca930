// The start-up hook's relay as the pages see it, and the compiled-in version.
#include "app/config.hpp"
#include "app/startup_windows.hpp"
#include "fake_shell.hpp"
#include "test_limits.hpp"

#include <gtest/gtest.h>
#include <algorithm>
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
    // The guard counts as outstanding work, so run() on the runner thread does not return while no
    // handler is queued yet.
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
    // The relay works on other threads, so the test polls every 10 ms. It stops at the first event
    // or at hang_limit, so a relay that never emits shows up as a size of 0 below and not as an
    // endless wait.
    while (app->emitted().empty() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(10ms);
    }
    ::testing::internal::GetCapturedStdout();

    const auto events = app->emitted();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].first, "new-data");
    // The comparison is on the serialised text, so member order counts: type_ has to come before
    // data. The payload also has to stay a string with its inner quotes escaped; turning {"w":3}
    // into a nested object would fail here.
    EXPECT_EQ(events[0].second.dump(), R"({"type_":"layerInfo","data":"{\"w\":3}"})");

    channel->close();
    work.reset();
    // stop() makes run() return even if handlers are still pending, which lets the join below
    // finish.
    runtime.stop();
    runner.join();
    app->pool.join();
}

TEST(SetupApp, FixesSplashAndMainAt400x850PhysicalPixelsBeforeEitherIsShown) {
    // No thread runs this context, so handlers queued on it do not execute. The expected steps
    // must come from setup_app itself or from the app's pool.
    asio::io_context runtime;
    auto app = std::make_shared<FakeApp>();
    // At scale 2 the configured 400 x 850 logical pixels are 800 x 1700
    // physical pixels; both windows end at 400 x 850 before main is hidden
    // and before the splash's page can show it.
    auto main_window = app->add(std::make_shared<FakeWindow>("main", shell::PhysicalSize{800, 1700}, 2.0));
    auto splash = app->add(std::make_shared<FakeWindow>("splashscreen", shell::PhysicalSize{800, 1700}, 2.0));
    app->manage(std::make_shared<link::LastReceived>());
    auto channel = std::make_shared<link::MessageChannel>(runtime, link::message_channel_capacity);

    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(app::setup_app(app, channel, runtime.get_executor()));
    const std::vector<std::string> fixed{"set_size 400x850", "set_resizable(false)", "set_min_size 400x850",
                                         "set_max_size 400x850"};
    // The whole list is compared, so an extra step on the splash, such as a hide, fails as well as
    // a wrong order.
    EXPECT_EQ(splash->steps(), fixed);
    auto main_steps = main_window->steps();
    // The min matters because resize(5) would pad a shorter list with empty strings. With it, a
    // list of 3 steps stays at 3 and the mismatch prints as it happened.
    main_steps.resize(std::min<std::size_t>(main_steps.size(), 5));  // what reveal_main_window does later aside
    EXPECT_EQ(main_steps, (std::vector<std::string>{"set_size 400x850", "set_resizable(false)", "set_min_size 400x850",
                                                    "set_max_size 400x850", "hide"}));
    channel->close();
    // Joining before the capture ends keeps output from the pool's work inside the captured text.
    app->pool.join();
    ::testing::internal::GetCapturedStdout();
}

TEST(AppConfig, CarriesTheBuildsOneVersionNumber) { EXPECT_EQ(app::app_config().version, VELLARA_PROJECT_VERSION); }
