/*
 * Shows, closes and builds windows and describes the monitor a window is on. open_new_window only
 * queues build_new_window on the task executor and returns, so a failed build reaches stderr and
 * not the caller. close_all_windows and get_screen_info hand their failures back as text, while
 * the splash swap logs its own and carries on.
 */
#include "app/window_commands.hpp"

#include "app/splash_hold.hpp"

#include <array>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <iostream>

namespace vellara::app {

// Percent-encodes title bytes so that a space, `&` or `#` cannot split or end the query value: "a
// b" becomes "a%20b", and a multi-byte UTF-8 character gets one escape per byte.
std::string chooser_page(std::string_view title) {
    static constexpr std::array<char, 16> hex{'0', '1', '2', '3', '4', '5', '6', '7',
                                              '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
    std::string page = "index.html#/modelAndLora?title=";
    for (const char c : title) {
        // Where char is signed, bytes above 0x7F are negative, and shifting one would give an
        // index outside `hex`. As unsigned, 0xE6 splits into 14 and 6, giving "%E6".
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~';
        if (unreserved) {
            page += c;
        } else {
            page += '%';
            page += hex.at(byte >> 4U);
            page += hex.at(byte & 0x0FU);
        }
    }
    return page;
}

nlohmann::ordered_json to_json_value(const ScreenInfo& info) {
    nlohmann::ordered_json out;
    out["width"] = info.width;
    out["height"] = info.height;
    out["scale_factor"] = info.scale_factor;
    return out;
}

asio::awaitable<void> close_splashscreen(shell::AppPtr app) {
    if (const auto hold = splash_hold(); hold.count() > 0) {
        asio::steady_timer pause(co_await asio::this_coro::executor, hold);
        co_await pause.async_wait(asio::use_awaitable);
    }
    // A wait that runs out changes nothing but the look: go on regardless.
    auto splash = app->get_window("splashscreen");
    if (splash) {
        // Up, not yet painted: main goes on top of it without waiting a
        // frame or two more, and still never before it.
        (void)splash->wait_until_shown(paint_wait);
    }
    if (auto main_window = app->get_window("main")) {
        if (auto shown = main_window->show(); !shown) {
            std::cerr << "Failed to show main window: " << shown.error() << std::endl;
        } else {
            (void)main_window->wait_until_painted(paint_wait);
        }
    }
    // Comes after the wait on main so the desktop is not left bare between the two, and runs even
    // when main is missing or failed to show.
    if (splash) {
        if (auto closed = splash->close(); !closed) {
            std::cerr << "Failed to close splashscreen: " << closed.error() << std::endl;
        }
    }
    co_return;
}

shell::Result<void> close_all_windows(const shell::AppPtr& app, bool exclude_main) {
    for (const auto& window : app->windows()) {
        const std::string label = window->label();
        if (exclude_main && label == "main") {
            continue;
        }
        // The first failure ends the loop: windows closed before it stay closed and later ones are
        // not tried.
        if (auto closed = window->close(); !closed) {
            return std::unexpected("无法关闭窗口 " + label + ": " + closed.error());
        }
    }
    return {};
}

shell::Result<ScreenInfo> get_screen_info(const shell::WindowPtr& window) {
    auto monitor = window->current_monitor();
    // An error means the lookup failed; an empty optional below means it worked but found no
    // monitor.
    if (!monitor) {
        return std::unexpected(std::string("无法获取当前显示器"));
    }
    if (!monitor->has_value()) {
        return std::unexpected(std::string("无法获取显示器信息"));
    }
    const auto& found = **monitor;
    return ScreenInfo{found.width, found.height, found.scale_factor};
}

void open_new_window(const shell::AppPtr& app, std::string title) {
    asio::post(app->task_executor(), [app, title = std::move(title)] { build_new_window(app, title); });
}

void build_new_window(const shell::AppPtr& app, const std::string& title) {
    // Stays 1.0 when main or its monitor cannot be had, so the window still opens.
    double scale = 1.0;
    if (auto main_window = app->get_window("main")) {
        if (auto monitor = main_window->current_monitor(); monitor && monitor->has_value()) {
            scale = (*monitor)->scale_factor;
        }
    }
    shell::WindowConfig config;
    config.label = "new_window";
    config.page = chooser_page(title);
    config.title = title;
    // Dividing by the scale keeps the window at 840 x 600 device pixels on main's monitor: scale 2
    // asks for 420 x 300 logical.
    config.width = 840.0 / scale;
    config.height = 600.0 / scale;
    config.background = "#535353";  // the pages' backdrop, until the page paints
    if (auto built = app->build_window(config); !built) {
        std::cerr << "无法创建新窗口: " << built.error() << std::endl;
    }
}

}  // namespace vellara::app
