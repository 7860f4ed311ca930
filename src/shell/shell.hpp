// The desktop shell as the rest of the back end sees it: windows, the
// application handle, events to pages and the shell's task pool. The GTK
// implementation lives in shell/gtk/; tests use fakes of these interfaces.
#pragma once

#include <asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace vellara::shell {

template <class T>
using Result = std::expected<T, std::string>;

struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PhysicalSize&) const = default;
};

struct MonitorInfo {
    std::uint32_t width = 0;   // physical pixels, whole monitor area
    std::uint32_t height = 0;  // physical pixels
    double scale_factor = 1.0;
};

// Settings of one window; defaults are those of a plain new window.
struct WindowConfig {
    std::string label;
    std::string page;                  // path under the app origin, e.g. "index.html#/modelAndLora"
    std::optional<std::string> title;  // none: the shell's default title
    double width = 800;                // logical pixels
    double height = 600;               // logical pixels
    bool resizable = true;
    bool decorations = true;
    bool always_on_top = false;
    bool visible = true;
    bool focus = true;
    bool dark_theme = false;
    // Colour behind the page until it has painted ("#rrggbb"); empty: the
    // web engine's default.
    std::string background;
};

// One window. Every operation may be called from any thread; the shell
// carries it to the GUI thread and waits for its outcome.
//
// A window is shown once its page has loaded: `show` on a window whose page
// is still loading maps it when the load ends, so the first frame the user
// sees is the page, not an empty window.
class Window {
public:
    virtual ~Window() = default;
    [[nodiscard]] virtual std::string label() const = 0;
    // The page load the window shows: every document it loads (a reload
    // too, not a move to another fragment of the address) gets a number of
    // its own, never given twice in the process; 0 before the first load,
    // from the end of a page's web process until the next load, and once the
    // window is closed. Tells a page from its own reload.
    [[nodiscard]] virtual std::uint64_t page() const = 0;
    virtual Result<double> scale_factor() = 0;
    virtual Result<PhysicalSize> inner_size() = 0;
    virtual Result<void> set_size(PhysicalSize size) = 0;
    virtual Result<void> set_resizable(bool resizable) = 0;
    virtual Result<void> set_min_size(PhysicalSize size) = 0;
    virtual Result<void> set_max_size(PhysicalSize size) = 0;
    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> close() = 0;
    // Waits until the window is shown and its page has painted, at most
    // `limit`; a window that is gone counts as done. Never called on the GUI
    // thread (it would wait for itself).
    virtual Result<void> wait_until_painted(std::chrono::milliseconds limit) = 0;
    // Waits until the window is shown (its page may still be painting), at
    // most `limit`; a window that is gone counts as done. Not on the GUI
    // thread either.
    virtual Result<void> wait_until_shown(std::chrono::milliseconds limit) = 0;
    // Outer error: the monitor query failed; empty optional: no monitor.
    virtual Result<std::optional<MonitorInfo>> current_monitor() = 0;
};

using WindowPtr = std::shared_ptr<Window>;

// The running application: its windows, events, task pool and managed state.
class App {
public:
    virtual ~App() = default;
    virtual WindowPtr get_window(std::string_view label) = 0;
    virtual std::vector<WindowPtr> windows() = 0;
    virtual Result<WindowPtr> build_window(const WindowConfig& config) = 0;
    // Sends an event with a JSON payload to every open window of the app
    // origin. Returns at once; `delivered` (may be empty) is called, on any
    // thread, once the windows have been handed the event, so a producer can
    // wait for it and nothing queues up between it and the windows.
    virtual void emit_all(std::string_view event, const nlohmann::ordered_json& payload,
                          std::function<void()> delivered) = 0;
    // Executor of the shell's task pool (asynchronous commands, window tasks).
    virtual asio::any_io_executor task_executor() = 0;

    template <class T>
    std::shared_ptr<T> state() const {
        auto found = managed_.find(std::type_index(typeid(T)));
        if (found == managed_.end()) {
            return nullptr;
        }
        return std::static_pointer_cast<T>(found->second);
    }
    template <class T>
    void manage(std::shared_ptr<T> value) {
        managed_[std::type_index(typeid(T))] = std::move(value);
    }

private:
    std::unordered_map<std::type_index, std::shared_ptr<void>> managed_;
};

using AppPtr = std::shared_ptr<App>;

}  // namespace vellara::shell
