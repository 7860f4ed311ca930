// A shell window on GTK: a GtkWindow holding one WebKitWebView.
#pragma once

#include "shell/shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

namespace vellara::shell::gtk {

class GtkShellApp;

class GtkShellWindow final : public Window, public std::enable_shared_from_this<GtkShellWindow> {
public:
    GtkShellWindow(std::weak_ptr<GtkShellApp> app, std::string label);
    ~GtkShellWindow() override;
    GtkShellWindow(const GtkShellWindow&) = delete;
    GtkShellWindow& operator=(const GtkShellWindow&) = delete;

    // Creates the widgets and loads the page; main thread only.
    Result<void> create(const WindowConfig& config, WebKitWebContext* context, bool automation, bool developer_tools);

    [[nodiscard]] std::string label() const override { return label_; }
    [[nodiscard]] std::uint64_t page() const override { return page_.load(); }
    Result<double> scale_factor() override;
    Result<PhysicalSize> inner_size() override;
    Result<void> set_size(PhysicalSize size) override;
    Result<void> set_resizable(bool resizable) override;
    Result<void> set_min_size(PhysicalSize size) override;
    Result<void> set_max_size(PhysicalSize size) override;
    Result<void> show() override;
    Result<void> hide() override;
    Result<void> close() override;
    Result<void> wait_until_painted(std::chrono::milliseconds limit) override;
    Result<void> wait_until_shown(std::chrono::milliseconds limit) override;
    Result<std::optional<MonitorInfo>> current_monitor() override;

    // Window controls the pages ask for directly.
    Result<void> minimize();
    Result<void> set_always_on_top(bool on_top);
    Result<void> start_dragging();

    // Sends an event to the page if it is a page of the app origin; main
    // thread only. Ignored once the window is gone.
    void emit(std::string_view event, const nlohmann::ordered_json& payload);

    [[nodiscard]] WebKitWebView* web_view() const { return view_; }
    [[nodiscard]] bool is_open() const { return window_ != nullptr; }

private:
    static void on_destroy(GtkWidget* widget, gpointer self);
    static void on_view_close(WebKitWebView* view, gpointer self);
    static gboolean on_focus_in(GtkWidget* widget, GdkEvent* event, gpointer self);
    static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static void on_scale_changed(GObject* object, GParamSpec* spec, gpointer self);

    // Bridge (gtk.window_bridge.cpp).
    void install_bridge(const std::string& token);
    void handle_call(JSCValue* value, WebKitScriptMessageReply* reply);
    void finish_call(std::uint64_t id, const std::string& text);
    void drop_pending_calls();
    [[nodiscard]] bool shows_app_page() const;

    // Showing once painted (gtk.window_reveal.cpp).
    void arm_load_fallback();
    void page_ready();
    void map_window();
    void probe_paint();
    void mark_painted();
    using Waiters = std::vector<std::shared_ptr<std::promise<void>>>;
    enum class Stage { shown, painted };
    Result<void> wait_for(Stage stage, std::chrono::milliseconds limit);
    static void release(Waiters& waiters);
    void release_waiters();

    // The size last asked for in logical pixels at the window's scale now.
    [[nodiscard]] GdkRectangle asked_logical_size() const;
    void apply_asked_size();
    void apply_geometry_hints();
    Result<GtkWindow*> alive() const;

    std::weak_ptr<GtkShellApp> app_;
    std::string label_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    PhysicalSize min_size_{};
    PhysicalSize max_size_{};
    bool has_min_ = false;
    bool has_max_ = false;
    // The size last asked for, in device pixels; a fixed window is pinned to
    // it, not to its current size, which lags behind until the resize has
    // landed. Kept in device pixels so that a change of the window's scale
    // (another monitor, the desktop's scale changed) keeps it.
    PhysicalSize asked_{};
    bool size_asked_ = false;

    std::string token_;
    std::uint64_t next_call_ = 1;
    // The number of the page load committed last (see Window::page); set on
    // the main thread, read from any.
    std::atomic<std::uint64_t> page_{0};
    // Page calls waiting for their outcome, each holding its message's reply;
    // main thread only.
    std::unordered_map<std::uint64_t, WebKitScriptMessageReply*> pending_;

    // The page shown (the last load committed) is one of the app origin.
    // Not the view's address, which names a load still under way and so a
    // page that may yet be refused.
    bool app_page_committed_ = false;
    bool page_loaded_ = false;  // the first load has ended (or given up on)
    bool show_wanted_ = false;  // shown as soon as the page has loaded
    bool shown_ = false;        // mapped, and not hidden since
    bool painted_ = false;      // shown, and the page has painted since
    bool probing_ = false;      // a paint probe is under way
    Waiters shown_waiters_;
    Waiters paint_waiters_;
};

}  // namespace vellara::shell::gtk
