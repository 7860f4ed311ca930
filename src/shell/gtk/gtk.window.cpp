#include "shell/gtk/gtk.window.hpp"

#include "shell/bridge_call.hpp"
#include "shell/gtk/gtk.app.hpp"
#include "shell/gtk/gtk.main_thread.hpp"
#include "shell/gtk/gtk.navigation.hpp"
#include "shell/gtk/gtk.origin.hpp"

#include <cmath>
#include <cstdlib>
#include <iostream>

namespace vellara::shell::gtk {
namespace {

int to_logical(std::uint32_t physical, int scale) {
    return static_cast<int>(std::lround(static_cast<double>(physical) / std::max(scale, 1)));
}

}  // namespace

GtkShellWindow::GtkShellWindow(std::weak_ptr<GtkShellApp> app, std::string label)
    : app_(std::move(app)), label_(std::move(label)) {}

GtkShellWindow::~GtkShellWindow() {
    if (content_ == nullptr) {
        return;
    }
    // The last holder of a closed window may be a task on another thread (a
    // command that listed the windows, or one the window itself called).
    // Freeing WebKit's objects there would race the GUI thread, so the last
    // reference to the content manager is always dropped on the GUI thread.
    if (on_main_thread()) {
        g_object_unref(content_);
        return;
    }
    post_to_main([content = content_] { g_object_unref(content); });
}

Result<void> GtkShellWindow::create(const WindowConfig& config, WebKitWebContext* context, bool automation,
                                    bool developer_tools) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    if (window_ == nullptr) {
        return std::unexpected(std::string("the window could not be created"));
    }
    if (config.title) {
        gtk_window_set_title(window_, config.title->c_str());
    }
    const int width = static_cast<int>(std::lround(config.width));
    const int height = static_cast<int>(std::lround(config.height));
    gtk_window_set_default_size(window_, width, height);
    if (!config.resizable) {
        // GTK sizes a fixed window by its request, not its default size.
        gtk_widget_set_size_request(GTK_WIDGET(window_), width, height);
    }
    gtk_window_set_resizable(window_, config.resizable ? TRUE : FALSE);
    gtk_window_set_decorated(window_, config.decorations ? TRUE : FALSE);
    gtk_window_set_keep_above(window_, config.always_on_top ? TRUE : FALSE);
    gtk_window_set_accept_focus(window_, config.focus ? TRUE : FALSE);

    content_ = webkit_user_content_manager_new();
    install_bridge(new_bridge_token());

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_,
                                         "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, developer_tools ? TRUE : FALSE);
    if (GdkRGBA colour{}; !config.background.empty() && gdk_rgba_parse(&colour, config.background.c_str())) {
        webkit_web_view_set_background_color(view_, &colour);
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    guard_navigation(view_, app_);

    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    // window.close() in the page (and WebDriver's close) ends the window.
    g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale_changed), this);

    webkit_web_view_load_uri(view_, (std::string(app_origin) + config.page).c_str());
    gtk_widget_show(GTK_WIDGET(view_));
    // GTK sizes a window's widgets only when it is shown, and a window is
    // shown only once its page has loaded: until then the page would lay
    // itself out in a 0 x 0 viewport and do it all again, pictures and
    // dialogs included, the moment the window appears. Giving the view its
    // size now lets the page be ready to paint when the window is mapped.
    // (GTK expects a widget's size to be asked for before it is given one.)
    GtkRequisition natural{};
    gtk_widget_get_preferred_size(GTK_WIDGET(view_), nullptr, &natural);
    GtkAllocation allocation{0, 0, width, height};
    gtk_widget_size_allocate(GTK_WIDGET(view_), &allocation);
    if (config.visible) {
        show_wanted_ = true;  // mapped once the page has loaded
    }
    arm_load_fallback();
    return {};
}

Result<GtkWindow*> GtkShellWindow::alive() const {
    if (window_ == nullptr) {
        return std::unexpected("window " + label_ + " is closed");
    }
    return window_;
}

Result<double> GtkShellWindow::scale_factor() {
    return run_on_main([this]() -> Result<double> {
        auto window = alive();
        if (!window) {
            return std::unexpected(window.error());
        }
        return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(*window)));
    });
}

Result<PhysicalSize> GtkShellWindow::inner_size() {
    return run_on_main([this]() -> Result<PhysicalSize> {
        auto window = alive();
        if (!window) {
            return std::unexpected(window.error());
        }
        int width = 0;
        int height = 0;
        gtk_window_get_size(*window, &width, &height);
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(*window));
        return PhysicalSize{static_cast<std::uint32_t>(width * scale), static_cast<std::uint32_t>(height * scale)};
    });
}

Result<void> GtkShellWindow::set_size(PhysicalSize size) {
    return run_on_main([this, size]() -> Result<void> {
        if (auto window = alive(); !window) {
            return std::unexpected(window.error());
        }
        asked_ = size;
        size_asked_ = true;
        apply_asked_size();
        return {};
    });
}

GdkRectangle GtkShellWindow::asked_logical_size() const {
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    return {0, 0, std::max(to_logical(asked_.width, scale), 1), std::max(to_logical(asked_.height, scale), 1)};
}

void GtkShellWindow::apply_asked_size() {
    GtkAllocation size = asked_logical_size();
    if (!gtk_window_get_resizable(window_)) {
        gtk_widget_set_size_request(GTK_WIDGET(window_), size.width, size.height);
    }
    gtk_window_resize(window_, size.width, size.height);
    if (!gtk_widget_get_mapped(GTK_WIDGET(window_)) && view_ != nullptr) {
        // Not shown yet: the page lays itself out at the new size now rather
        // than when the window appears (see create).
        gtk_widget_size_allocate(GTK_WIDGET(view_), &size);
    }
}

Result<void> GtkShellWindow::set_resizable(bool resizable) {
    return run_on_main([this, resizable]() -> Result<void> {
        auto window = alive();
        if (!window) {
            return std::unexpected(window.error());
        }
        if (!resizable) {
            // Pinned to the size last asked for: on a shown window the
            // current size is still the old one until the window manager has
            // carried out the resize, and pinning that would undo it.
            GdkRectangle size = asked_logical_size();
            if (!size_asked_) {
                gtk_window_get_size(*window, &size.width, &size.height);
            }
            gtk_widget_set_size_request(GTK_WIDGET(*window), size.width, size.height);
        } else {
            gtk_widget_set_size_request(GTK_WIDGET(*window), -1, -1);
        }
        gtk_window_set_resizable(*window, resizable ? TRUE : FALSE);
        return {};
    });
}

void GtkShellWindow::apply_geometry_hints() {
    GdkGeometry hints{};
    int mask = 0;
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    if (has_min_) {
        hints.min_width = to_logical(min_size_.width, scale);
        hints.min_height = to_logical(min_size_.height, scale);
        mask |= GDK_HINT_MIN_SIZE;
    }
    if (has_max_) {
        hints.max_width = to_logical(max_size_.width, scale);
        hints.max_height = to_logical(max_size_.height, scale);
        mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(window_, nullptr, &hints, static_cast<GdkWindowHints>(mask));
}

Result<void> GtkShellWindow::set_min_size(PhysicalSize size) {
    return run_on_main([this, size]() -> Result<void> {
        if (auto window = alive(); !window) {
            return std::unexpected(window.error());
        }
        min_size_ = size;
        has_min_ = true;
        apply_geometry_hints();
        return {};
    });
}

Result<void> GtkShellWindow::set_max_size(PhysicalSize size) {
    return run_on_main([this, size]() -> Result<void> {
        if (auto window = alive(); !window) {
            return std::unexpected(window.error());
        }
        max_size_ = size;
        has_max_ = true;
        apply_geometry_hints();
        return {};
    });
}

Result<void> GtkShellWindow::show() {
    return run_on_main([this]() -> Result<void> {
        auto window = alive();
        if (!window) {
            return std::unexpected(window.error());
        }
        show_wanted_ = true;
        if (page_loaded_) {
            map_window();
        }
        return {};
    });
}

Result<void> GtkShellWindow::hide() {
    return run_on_main([this]() -> Result<void> {
        auto window = alive();
        if (!window) {
            return std::unexpected(window.error());
        }
        show_wanted_ = false;
        shown_ = false;
        gtk_widget_hide(GTK_WIDGET(*window));
        return {};
    });
}

Result<void> GtkShellWindow::close() {
    // Keeps this object alive while its widget's destroy handler runs.
    auto self = shared_from_this();
    return run_on_main([self]() -> Result<void> {
        if (self->window_ != nullptr) {
            gtk_widget_destroy(GTK_WIDGET(self->window_));
        }
        return {};
    });
}

Result<std::optional<MonitorInfo>> GtkShellWindow::current_monitor() {
    return run_on_main([this]() -> Result<std::optional<MonitorInfo>> {
        auto window = alive();
        if (!window) {
            return std::unexpected(window.error());
        }
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(*window));
        if (display == nullptr) {
            return std::unexpected(std::string("the window has no display"));
        }
        gtk_widget_realize(GTK_WIDGET(*window));
        GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(*window));
        GdkMonitor* monitor = surface != nullptr ? gdk_display_get_monitor_at_window(display, surface) : nullptr;
        if (monitor == nullptr) {
            return std::optional<MonitorInfo>();
        }
        GdkRectangle area{};
        gdk_monitor_get_geometry(monitor, &area);
        const int scale = gdk_monitor_get_scale_factor(monitor);
        return std::optional<MonitorInfo>(MonitorInfo{static_cast<std::uint32_t>(area.width * scale),
                                                      static_cast<std::uint32_t>(area.height * scale),
                                                      static_cast<double>(scale)});
    });
}

Result<void> GtkShellWindow::minimize() {
    return run_on_main([this]() -> Result<void> {
        auto window = alive();
        if (!window) {
            return std::unexpected(window.error());
        }
        gtk_window_iconify(*window);
        return {};
    });
}

Result<void> GtkShellWindow::set_always_on_top(bool on_top) {
    return run_on_main([this, on_top]() -> Result<void> {
        auto window = alive();
        if (!window) {
            return std::unexpected(window.error());
        }
        gtk_window_set_keep_above(*window, on_top ? TRUE : FALSE);
        return {};
    });
}

Result<void> GtkShellWindow::start_dragging() {
    return run_on_main([this]() -> Result<void> {
        auto window = alive();
        if (!window) {
            return std::unexpected(window.error());
        }
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(*window));
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        if (pointer == nullptr) {
            return std::unexpected(std::string("no pointer device"));
        }
        int x = 0;
        int y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(*window, 1, x, y, gtk_get_current_event_time());
        return {};
    });
}

void GtkShellWindow::on_destroy(GtkWidget* /*widget*/, gpointer self) {
    auto* window = static_cast<GtkShellWindow*>(self);
    window->window_ = nullptr;
    window->view_ = nullptr;
    window->page_.store(0);
    window->drop_pending_calls();
    window->release_waiters();
    if (auto app = window->app_.lock()) {
        app->window_closed(window);  // may release the last owner: nothing after this
    }
}

void GtkShellWindow::on_view_close(WebKitWebView* /*view*/, gpointer self) {
    auto* window = static_cast<GtkShellWindow*>(self);
    if (window->window_ != nullptr) {
        gtk_widget_destroy(GTK_WIDGET(window->window_));
    }
}

void GtkShellWindow::on_scale_changed(GObject* /*object*/, GParamSpec* /*spec*/, gpointer self) {
    // Sizes asked for are in device pixels: at the new scale they are
    // another number of logical pixels (the window moved to a monitor of
    // another scale, or the desktop's scale changed).
    auto* window = static_cast<GtkShellWindow*>(self);
    if (window->window_ == nullptr) {
        return;
    }
    if (window->size_asked_) {
        window->apply_asked_size();
    }
    if (window->has_min_ || window->has_max_) {
        window->apply_geometry_hints();
    }
}

gboolean GtkShellWindow::on_focus_in(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer self) {
    static_cast<GtkShellWindow*>(self)->emit("window-focus", nullptr);
    return FALSE;
}

}  // namespace vellara::shell::gtk
