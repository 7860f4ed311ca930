/*
 * Runs the window commands against a fake shell that records calls instead of opening windows.
 * Each FakeWindow keeps its own list of steps, while the app's journal holds the steps of all
 * windows with their labels, so order between windows is checked there. Setting fail_step makes
 * that one step fail with the text "boom". Commands that are coroutines go through run_on_pool;
 * the others are called directly.
 */
#include "app/window_commands.hpp"
#include "app/startup_windows.hpp"
#include "fake_shell.hpp"

#include <gtest/gtest.h>
#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cmath>
#include <limits>
#include <string_view>
#include <thread>
#include <utility>

using namespace vellara;
using vellara::testing::FakeApp;
using vellara::testing::FakeWindow;

namespace {

// Blocks the test thread until the coroutine has finished on the app's pool, so the checks after
// it see all its steps. The future's get() also rethrows an exception that escaped the task, which
// fails the test.
template <class Awaitable>
void run_on_pool(FakeApp& app, Awaitable task) {
    asio::co_spawn(app.pool, std::move(task), asio::use_future).get();
}

// A fake app with the main and splash windows already added, main first. Both get the same size
// and scale.
struct TwoWindows {
    std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
    std::shared_ptr<FakeWindow> main_window;
    std::shared_ptr<FakeWindow> splash;
    explicit TwoWindows(shell::PhysicalSize size = {400, 850}, double scale = 1.0) {
        main_window = app->add(std::make_shared<FakeWindow>("main", size, scale));
        splash = app->add(std::make_shared<FakeWindow>("splashscreen", size, scale));
    }
};

}  // namespace

TEST(FixedPixels, TakesTheLogicalSizeAsPhysicalPixels) {
    struct Case {
        double physical;
        double scale;
        std::uint32_t expected;
    };
    // Each result is physical / scale: 1275 / 1.5 = 850. Negative and NaN inputs give 0 and 1e20
    // gives the largest 32-bit value, because converting such doubles straight to an unsigned
    // integer is undefined.
    const Case cases[] = {
        {400, 1.0, 400},
        {600, 1.5, 400},
        {1275, 1.5, 850},
        {850, 1.25, 680},
        {-5, 1.0, 0},
        {std::nan(""), 1.0, 0},
        {1e20, 1.0, std::numeric_limits<std::uint32_t>::max()},
        {401, 2.0, 200},  // truncated towards zero
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::to_fixed_pixels(c.physical, c.scale), c.expected) << c.physical << " / " << c.scale;
    }
}

TEST(RevealMainWindow, FixesSizeInPhysicalPixelsThenClosesSplashOnceMainHasPaintedAndShowsMain) {
    // At scale 1.5 this is 400 x 850 logical, which is the size the steps below must set in
    // physical pixels.
    TwoWindows fixture({600, 1275}, 1.5);
    run_on_pool(*fixture.app, app::reveal_main_window(fixture.main_window, fixture.splash));
    EXPECT_EQ(fixture.main_window->steps(),
              (std::vector<std::string>{"set_size 400x850", "set_resizable(false)", "set_min_size 400x850",
                                        "set_max_size 400x850", "show", "wait_until_painted", "show"}));
    // The window's own list cannot show when the splash closed; the journal can. Main has to paint
    // before the splash goes.
    const auto order = fixture.app->journal->read();
    EXPECT_EQ(std::vector<std::string>(order.end() - 3, order.end()),
              (std::vector<std::string>{"main wait_until_painted", "splashscreen close", "main show"}));
    EXPECT_EQ(fixture.splash->steps(), std::vector<std::string>{"close"});
}

TEST(RevealMainWindow, KeepsAWindowFixedAtStartAt400x850PhysicalPixels) {
    // setup_app fixed main before it was shown: at scale 2 it is 400 x 850
    // physical pixels already, and fixing it again must not halve it.
    TwoWindows fixture({400, 850}, 2.0);
    run_on_pool(*fixture.app, app::reveal_main_window(fixture.main_window, fixture.splash));
    auto steps = fixture.main_window->steps();
    // Only the sizing steps matter here; dividing by the scale again would show up as 200x425. The
    // min keeps resize from padding a shorter list with empty strings.
    steps.resize(std::min<std::size_t>(steps.size(), 4));
    EXPECT_EQ(steps, (std::vector<std::string>{"set_size 400x850", "set_resizable(false)", "set_min_size 400x850",
                                               "set_max_size 400x850"}));
}

TEST(RevealMainWindow, AFailedSizeStepSkipsTheRestOfTheGroupOnly) {
    TwoWindows fixture;
    fixture.main_window->fail_step = "set_resizable(false)";
    ::testing::internal::CaptureStderr();
    run_on_pool(*fixture.app, app::reveal_main_window(fixture.main_window, fixture.splash));
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("Failed to adjust window size: boom"), std::string::npos);
    // The failed step is still recorded. The size limits are skipped, and so are the first show
    // and the wait for painting; one show remains and the splash closes all the same.
    EXPECT_EQ(fixture.main_window->steps(),
              (std::vector<std::string>{"set_size 400x850", "set_resizable(false)", "show"}));
    EXPECT_TRUE(fixture.splash->closed);
}

TEST(CloseSplashscreen, ShowsMainOnceTheSplashIsUpAndClosesTheSplashOnceMainHasPainted) {
    TwoWindows fixture;
    run_on_pool(*fixture.app, app::close_splashscreen(fixture.app));
    EXPECT_TRUE(fixture.splash->closed);
    EXPECT_EQ(fixture.app->journal->read(),
              (std::vector<std::string>{"splashscreen wait_until_shown", "main show", "main wait_until_painted",
                                        "splashscreen close"}));

    // The splash already gone: main is still shown.
    run_on_pool(*fixture.app, app::close_splashscreen(fixture.app));
    // Steps add up over both runs: the splash gains none in the second, while main repeats its
    // pair.
    EXPECT_EQ(fixture.splash->steps(), (std::vector<std::string>{"wait_until_shown", "close"}));
    EXPECT_EQ(fixture.main_window->steps(),
              (std::vector<std::string>{"show", "wait_until_painted", "show", "wait_until_painted"}));
}

TEST(CloseAllWindows, KeepsMainOnlyWhenAsked) {
    for (bool exclude_main : {true, false}) {
        TwoWindows fixture;
        // A third window, so that closing is not limited to the two from the fixture.
        auto chooser = fixture.app->add(std::make_shared<FakeWindow>("new_window", shell::PhysicalSize{840, 600}));
        ASSERT_TRUE(app::close_all_windows(fixture.app, exclude_main));
        EXPECT_TRUE(chooser->closed);
        EXPECT_TRUE(fixture.splash->closed);
        EXPECT_EQ(fixture.main_window->closed, !exclude_main);
    }
}

TEST(CloseAllWindows, TheFirstFailedCloseEndsTheCommandWithItsLabel) {
    TwoWindows fixture;
    // Main was added before the splash, so a failure here leaves the splash untouched.
    fixture.main_window->fail_step = "close";
    const auto closed = app::close_all_windows(fixture.app, false);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), "无法关闭窗口 main: boom");
    EXPECT_FALSE(fixture.splash->closed);  // not reached
}

TEST(GetScreenInfo, RepliesTheMonitorOrTheTwoFailureTexts) {
    FakeWindow window("main", {400, 850});
    window.monitor = shell::MonitorInfo{1920, 1080, 1.25};
    // The window lives on the stack, so the shared pointer gets a deleter that does nothing; the
    // default one would delete a stack object.
    auto info = app::get_screen_info(std::shared_ptr<FakeWindow>(&window, [](FakeWindow*) {}));
    ASSERT_TRUE(info);
    EXPECT_EQ(app::to_json_value(*info).dump(), R"({"width":1920,"height":1080,"scale_factor":1.25})");

    // No monitor and a failed query are separate cases with separate texts.
    window.monitor.reset();
    EXPECT_EQ(app::get_screen_info(std::shared_ptr<FakeWindow>(&window, [](FakeWindow*) {})).error(),
              "无法获取显示器信息");
    window.monitor_query_fails = true;
    EXPECT_EQ(app::get_screen_info(std::shared_ptr<FakeWindow>(&window, [](FakeWindow*) {})).error(),
              "无法获取当前显示器");
}

TEST(BuildNewWindow, OpensTheChooserAt840x600PhysicalPixelsAndNeverTwice) {
    TwoWindows fixture;
    // The chooser's size is divided by this scale: 840 / 1.5 = 560 and 600 / 1.5 = 400.
    fixture.main_window->monitor = shell::MonitorInfo{2560, 1440, 1.5};
    app::build_new_window(fixture.app, "基础模型");
    ASSERT_EQ(fixture.app->built.size(), 1U);
    const auto& config = fixture.app->built[0];
    EXPECT_EQ(config.label, "new_window");
    EXPECT_EQ(config.page, "index.html#/modelAndLora?title=%E5%9F%BA%E7%A1%80%E6%A8%A1%E5%9E%8B");
    EXPECT_EQ(config.title, "基础模型");
    EXPECT_DOUBLE_EQ(config.width, 560);
    EXPECT_DOUBLE_EQ(config.height, 400);
    EXPECT_TRUE(config.decorations);
    EXPECT_TRUE(config.resizable);
    EXPECT_FALSE(config.always_on_top);

    ::testing::internal::CaptureStderr();
    // Another title makes no difference: while the chooser exists, a second call only reports on
    // stderr.
    app::build_new_window(fixture.app, "Lora模型");
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("无法创建新窗口: "), std::string::npos);
    EXPECT_EQ(fixture.app->built.size(), 1U);
}

TEST(BuildNewWindow, CarriesItsTitleInThePageRoute) {
    // Letters, digits and "-", "_", ".", "~" stay as they are; other bytes become %XX, so a space
    // is %20 and each of these Chinese characters takes three escapes. Unescaped, "&" or "#" could
    // cut the title short.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Lora模型", "index.html#/modelAndLora?title=Lora%E6%A8%A1%E5%9E%8B"},
        {"a-z_0.9~", "index.html#/modelAndLora?title=a-z_0.9~"},
        {"a b&c=d#e%f/g?h+", "index.html#/modelAndLora?title=a%20b%26c%3Dd%23e%25f%2Fg%3Fh%2B"},
        {"", "index.html#/modelAndLora?title="},
    };
    for (const auto& [title, page] : cases) {
        EXPECT_EQ(app::chooser_page(title), page) << title;
    }
    // The variable does not hide the namespace app: a name before "::" is looked up among
    // namespaces and types only.
    auto app = std::make_shared<FakeApp>();
    app::build_new_window(app, "Lora模型");
    ASSERT_EQ(app->built.size(), 1U);
    EXPECT_EQ(app->built[0].page, "index.html#/modelAndLora?title=Lora%E6%A8%A1%E5%9E%8B");
}

TEST(BuildNewWindow, UsesScaleOneWithoutAMainWindowMonitor) {
    auto app = std::make_shared<FakeApp>();
    // With no main window there is no scale to divide by, so 840 x 600 passes through unchanged.
    app::build_new_window(app, "Lora模型");
    ASSERT_EQ(app->built.size(), 1U);
    EXPECT_DOUBLE_EQ(app->built[0].width, 840);
    EXPECT_DOUBLE_EQ(app->built[0].height, 600);
}
