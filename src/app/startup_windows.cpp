#include "app/startup_windows.hpp"

#include "app/config.hpp"
#include "app/splash_hold.hpp"
#include "app/window_commands.hpp"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cmath>
#include <iostream>
#include <limits>
#include <thread>

namespace vellara::app {
namespace {

// The size group of the fixed windows: `size` in physical pixels, not
// resizable, pinned there; shown too when `show` is set.
shell::Result<void> fix_window_size(shell::Window& window, shell::PhysicalSize size, bool show) {
    if (auto done = window.set_size(size); !done) {
        return done;
    }
    if (auto done = window.set_resizable(false); !done) {
        return done;
    }
    if (auto done = window.set_min_size(size); !done) {
        return done;
    }
    if (auto done = window.set_max_size(size); !done) {
        return done;
    }
    return show ? window.show() : shell::Result<void>{};
}

void report_size_failure(const shell::Result<void>& fixed) {
    if (!fixed) {
        std::cerr << "Failed to adjust window size: " << fixed.error() << std::endl;
    }
}

}  // namespace

shell::PhysicalSize fixed_size(std::string_view label) {
    for (const auto& window : app_config().windows) {
        if (window.label == label) {
            return {to_fixed_pixels(window.width, 1.0), to_fixed_pixels(window.height, 1.0)};
        }
    }
    return {};
}

std::uint32_t to_fixed_pixels(double physical, double scale_factor) {
    const double value = physical / scale_factor;
    if (std::isnan(value) || value <= 0.0) {
        return 0;
    }
    constexpr double top = std::numeric_limits<std::uint32_t>::max();
    return value >= top ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(value);
}

shell::Result<void> setup_app(const shell::AppPtr& app, std::shared_ptr<link::MessageChannel> receiver,
                              const asio::any_io_executor& runtime) {
    auto splash = app->get_window("splashscreen");
    auto main_window = app->get_window("main");
    if (!splash || !main_window) {
        return std::unexpected(std::string(!splash ? "window splashscreen not found" : "window main not found"));
    }
    // Both windows take their fixed size before either is shown, so neither
    // ever appears at its configured size in logical pixels: on a desktop at
    // scale 2 that would be twice as large, until the main window is fixed
    // at about 2 s (and the splash never would be).
    report_size_failure(fix_window_size(*splash, fixed_size("splashscreen"), false));
    report_size_failure(fix_window_size(*main_window, fixed_size("main"), false));
    if (auto hidden = main_window->hide(); !hidden) {
        return hidden;
    }
    asio::post(app->task_executor(), [app, main_window, splash] { startup_task(app, main_window, splash); });

    std::weak_ptr<shell::App> weak_app = app;
    // The payload stays an ordered object all the way: `new-data` reaches the
    // pages with "type_" before "data".
    link::EventEmitter emit = [weak_app](std::string_view event, const nlohmann::ordered_json& payload,
                                         std::function<void()> delivered) {
        if (auto alive = weak_app.lock()) {
            alive->emit_all(event, payload, std::move(delivered));
        } else {
            delivered();
        }
    };
    asio::co_spawn(runtime,
                   link::relay_socket_messages(std::move(receiver), std::move(emit), app->state<link::LastReceived>()),
                   asio::detached);
    return {};
}

void startup_task(shell::AppPtr app, shell::WindowPtr main_window, shell::WindowPtr splash) {
    std::cout << "Initializing..." << std::endl;
    // Holds this pool thread on purpose: the splash stays up for 2 s.
    std::this_thread::sleep_for(std::max<std::chrono::milliseconds>(std::chrono::seconds(2), splash_hold()));
    std::cout << "Done initializing." << std::endl;
    asio::co_spawn(app->task_executor(), reveal_main_window(std::move(main_window), std::move(splash)), asio::detached);
}

asio::awaitable<void> reveal_main_window(shell::WindowPtr main_window, shell::WindowPtr splash) {
    if (auto fixed = fix_window_size(*main_window, fixed_size("main"), true); !fixed) {
        report_size_failure(fixed);
    } else {
        // The splash stays until main shows its painted page.
        (void)main_window->wait_until_painted(paint_wait);
    }
    asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
    co_await pause.async_wait(asio::use_awaitable);
    if (auto closed = splash->close(); !closed) {
        std::cerr << "Failed to close splashscreen: " << closed.error() << std::endl;
    }
    if (auto shown = main_window->show(); !shown) {
        std::cerr << "Failed to show main window: " << shown.error() << std::endl;
    }
}

}  // namespace vellara::app
