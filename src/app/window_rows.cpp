// The window commands' group of rows in the command table. The bodies are
// the application's (app/window_commands), so their rows live here, above
// the command table: the table (commands/table.cpp) joins this group with the
// others, and nothing in commands/ includes app/.
#include "app/window_commands.hpp"
#include "commands/args.hpp"
#include "commands/rows.hpp"

#include <array>

namespace vellara::commands {
namespace {

using nlohmann::ordered_json;

// ---- window commands ----

asio::awaitable<Outcome> close_splashscreen_command(shell::Invocation call) {
    co_await app::close_splashscreen(call.app);
    co_return ordered_json(nullptr);
}

Outcome close_all_windows_command(const shell::Invocation& call) {
    ArgReader args(call.name, call.args);
    const bool exclude_main = args.flag("excludeMain");
    if (args.error()) {
        return std::unexpected(*args.error());
    }
    if (auto closed = app::close_all_windows(call.app, exclude_main); !closed) {
        return std::unexpected(closed.error());
    }
    return ordered_json(nullptr);
}

Outcome get_screen_info_command(const shell::Invocation& call) {
    auto info = app::get_screen_info(call.window);
    if (!info) {
        return std::unexpected(info.error());
    }
    return app::to_json_value(*info);
}

Outcome open_new_window_command(const shell::Invocation& call) {
    ArgReader args(call.name, call.args);
    std::string title = args.text("title");
    if (args.error()) {
        return std::unexpected(*args.error());
    }
    app::open_new_window(call.app, std::move(title));
    return ordered_json(nullptr);
}

constexpr std::array rows = {
    CommandRow{"close_splashscreen", nullptr, close_splashscreen_command},
    CommandRow{"get_screen_info", get_screen_info_command, nullptr},
    CommandRow{"open_new_window", open_new_window_command, nullptr},
    CommandRow{"close_all_windows", close_all_windows_command, nullptr},
};

}  // namespace

std::span<const CommandRow> window_rows() { return rows; }

}  // namespace vellara::commands
