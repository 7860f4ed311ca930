// A shell window on GTK: a GtkWindow holding one WebKitWebView.
#pragma once

#include "shell/shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace vellara::shell::gtk {

class GtkShellApp;

class GtkShellWindow final : public Window, public std::enable_shared_from_this<GtkShellWindow> {
public:
    GtkShellWindow(std::weak_ptr<GtkShellApp> app, std::string label);
    ~GtkShellWindow() override;
    GtkShellWindow(const GtkShellWindow&) = delete;
    GtkShellWindow& operator=(const GtkShellWindow&) = delete;

    // Creates the widgets and loads the page; main thread only.
    Result<void> create(const WindowConfig& config, WebKitWebContext* context, bool automation);

    [[nodiscard]] std::string label() const override { return label_; }
    Result<double> scale_factor() override;
    Result<PhysicalSize> inner_size() override;
    Result<void> set_size(PhysicalSize size) override;
    Result<void> set_resizable(bool resizable) override;
    Result<void> set_min_size(PhysicalSize size) override;
    Result<void> set_max_size(PhysicalSize size) override;
    Result<void> show() override;
    Result<void> hide() override;
    Result<void> close() override;
    Result<std::optional<MonitorInfo>> current_monitor() override;

    // Window controls the pages ask for directly.
    Result<void> minimize();
    Result<void> set_always_on_top(bool on_top);
    Result<void> start_dragging();

    // Page delivery; main thread only. Ignored once the window is gone.
    void settle_call(const std::string& id, bool ok, const nlohmann::ordered_json& value);
    void emit(std::string_view event, const nlohmann::ordered_json& payload);

    [[nodiscard]] WebKitWebView* web_view() const { return view_; }
    [[nodiscard]] bool is_open() const { return window_ != nullptr; }

private:
    static void on_destroy(GtkWidget* widget, gpointer self);
    static void on_view_close(WebKitWebView* view, gpointer self);
    static gboolean on_focus_in(GtkWidget* widget, GdkEvent* event, gpointer self);
    static void on_script_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer self);

    void handle_call(const std::string& text);
    void run_script(const std::string& script);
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
};

}  // namespace vellara::shell::gtk
