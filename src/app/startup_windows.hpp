// From the two windows created at start to the main window shown at its
// fixed size: the start-up hook and its window tasks.
#pragma once

#include "link/relay.hpp"
#include "link/shared_state.hpp"
#include "shell/shell.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string_view>

namespace vellara::app {

// The start-up hook: fixes the sizes of `splashscreen` and `main` (see
// fixed_size), hides `main`, starts the start-up window task on the shell's
// pool and the relay on the program's runtime.
shell::Result<void> setup_app(const shell::AppPtr& app, std::shared_ptr<link::MessageChannel> receiver,
                              const asio::any_io_executor& runtime);

// Waits 2 s holding its pool thread, then starts reveal_main_window.
void startup_task(shell::AppPtr app, shell::WindowPtr main_window, shell::WindowPtr splash);

// Fixes `main` at its fixed size (again: setup_app did before it was first
// shown), closes the splash window and shows `main`.
asio::awaitable<void> reveal_main_window(shell::WindowPtr main_window, shell::WindowPtr splash);

// The fixed size of the configured window `label`: its configured logical
// size taken as physical pixels (400 x 850 device pixels for `main` and
// `splashscreen` at any desktop scale). Taken from the configuration rather
// than from the window's current size, so fixing it twice changes nothing.
shell::PhysicalSize fixed_size(std::string_view label);

// A logical length computed from physical pixels, clamped to the u32 range
// and truncated towards zero (a value below 0 or not a number gives 0).
std::uint32_t to_fixed_pixels(double physical, double scale_factor);

}  // namespace vellara::app
