// Bodies of the window commands the pages call.
#pragma once

#include "shell/shell.hpp"

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vellara::app {

// Longest wait for a window to show its painted page during start-up.
inline constexpr std::chrono::milliseconds paint_wait{5000};

struct ScreenInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double scale_factor = 1.0;
};

// {"width":…,"height":…,"scale_factor":…} in that order.
nlohmann::ordered_json to_json_value(const ScreenInfo& info);

// Closes the splash window if it exists and shows `main`; never fails. The
// user sees the splash, then the ready main page: main is shown once the
// splash is up, and the splash goes once main has painted (each wait bounded
// by `paint_wait`).
asio::awaitable<void> close_splashscreen(shell::AppPtr app);

// Closes every window (all but `main` when exclude_main); the first failed
// close ends the command with "无法关闭窗口 <label>: <error>".
shell::Result<void> close_all_windows(const shell::AppPtr& app, bool exclude_main);

// The calling window's current monitor in physical pixels.
shell::Result<ScreenInfo> get_screen_info(const shell::WindowPtr& window);

// The chooser window's page: its route with the window's title as the query
// `title`, percent-encoded, so the page learns which list to show from its
// own address ("index.html#/modelAndLora?title=Lora%E6%A8%A1%E5%9E%8B").
std::string chooser_page(std::string_view title);

// Starts building the chooser window on the shell's task pool; returns at once.
void open_new_window(const shell::AppPtr& app, std::string title);

// Builds the chooser window `new_window` at 840 x 600 physical pixels.
void build_new_window(const shell::AppPtr& app, const std::string& title);

}  // namespace vellara::app
