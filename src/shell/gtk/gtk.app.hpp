// The running application on GTK: the shared web context, the open windows,
// the shell's task pool and the command handler.
#pragma once

#include "shell/invocation.hpp"
#include "shell/shell.hpp"

#include <webkit2/webkit2.h>
#include <asio/thread_pool.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vellara::shell::gtk {

class GtkShellWindow;

class GtkShellApp final : public App, public std::enable_shared_from_this<GtkShellApp> {
public:
    GtkShellApp(std::string identifier, std::string version, bool developer_tools, CommandHandler handler);
    ~GtkShellApp() override;
    GtkShellApp(const GtkShellApp&) = delete;
    GtkShellApp& operator=(const GtkShellApp&) = delete;

    // Sets up the web context (storage, schemes, automation); main thread.
    Result<void> start();

    WindowPtr get_window(std::string_view label) override;
    std::vector<WindowPtr> windows() override;
    Result<WindowPtr> build_window(const WindowConfig& config) override;
    void emit_all(std::string_view event, const nlohmann::ordered_json& payload,
                  std::function<void()> delivered) override;
    asio::any_io_executor task_executor() override { return pool_.get_executor(); }

    // A page call that is not a shell service; main thread.
    void dispatch(Invocation call) { handler_(std::move(call)); }
    // The window is gone; the process ends with the last one.
    void window_closed(const GtkShellWindow* window);
    // A number for a page load that no other load in the process has had;
    // main thread.
    std::uint64_t number_page_load() { return ++page_loads_; }

    [[nodiscard]] WebKitWebContext* context() const { return context_; }
    [[nodiscard]] bool automation() const { return automation_; }
    [[nodiscard]] const std::string& version() const { return version_; }

private:
    struct PendingEvent {
        std::string name;
        nlohmann::ordered_json payload;
        std::function<void()> delivered;
    };

    std::shared_ptr<GtkShellWindow> find(std::string_view label) const;
    void deliver_pending_events();

    std::string identifier_;
    std::string version_;
    bool developer_tools_ = false;
    CommandHandler handler_;
    asio::thread_pool pool_;
    WebKitWebContext* context_ = nullptr;
    bool automation_ = false;
    std::vector<std::shared_ptr<GtkShellWindow>> windows_;  // main thread only
    std::uint64_t page_loads_ = 0;                          // main thread only
    // Events emitted from other threads and not yet handed to the windows.
    // Not empty means one main-loop callback is on its way to take them all.
    std::mutex events_mutex_;
    std::vector<PendingEvent> pending_events_;
};

}  // namespace vellara::shell::gtk
