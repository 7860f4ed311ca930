// Showing a window once its page is ready. A web view paints nothing while
// its window is hidden, so a window shown at once shows an empty frame until
// the page arrives. Instead a window is mapped only when its page has loaded
// (pictures included), and it counts as painted once the page has rendered
// two frames since; start-up waits for that before it takes the splash away,
// and shows main as soon as the splash is up (mapped), not painted.
// Where a compositor runs, the window also stays transparent until then.
// The load events also tell which page a window shows (see shows_app_page).
#include "shell/gtk/gtk.app.hpp"
#include "shell/gtk/gtk.main_thread.hpp"
#include "shell/gtk/gtk.origin.hpp"
#include "shell/gtk/gtk.window.hpp"

#include <future>
#include <memory>

namespace vellara::shell::gtk {
namespace {

// A page that has not finished loading by then is shown all the same.
constexpr guint load_wait_ms = 5000;
// A page that cannot tell it has painted (its script is stuck) is taken as
// painted after this long.
constexpr guint paint_wait_ms = 3000;

// Resolves after the second animation frame: the first frame that follows
// the window's mapping has then been painted. Runs in a world of its own, so
// nothing the page defines is involved.
constexpr const char* paint_probe =
    "return new Promise(function (done) {"
    "  requestAnimationFrame(function () { requestAnimationFrame(function () { done(true); }); });"
    "});";
constexpr const char* probe_world = "vellara-shell";

// A GLib callback's hold on a window that may be gone when it runs.
using WeakWindow = std::weak_ptr<GtkShellWindow>;

template <class Action>
void after_ms(guint delay, const WeakWindow& weak, Action action) {
    struct Pending {
        WeakWindow window;
        Action action;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, delay,
        [](gpointer data) -> gboolean {
            auto* pending = static_cast<Pending*>(data);
            if (auto window = pending->window.lock()) {
                pending->action(*window);
            }
            return G_SOURCE_REMOVE;
        },
        new Pending{weak, std::move(action)}, [](gpointer data) { delete static_cast<Pending*>(data); });
}

}  // namespace

void GtkShellWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* window = static_cast<GtkShellWindow*>(self);
    if (event == WEBKIT_LOAD_COMMITTED) {
        const char* uri = webkit_web_view_get_uri(view);
        window->app_page_committed_ = uri != nullptr && is_app_origin(uri);
        // A new document: calls from here on are this page's, not the one
        // it replaced.
        if (auto app = window->app_.lock()) {
            window->page_.store(app->number_page_load());
        }
    } else if (event == WEBKIT_LOAD_FINISHED) {
        window->page_ready();
    }
}

void GtkShellWindow::arm_load_fallback() {
    after_ms(load_wait_ms, weak_from_this(), [](GtkShellWindow& window) { window.page_ready(); });
}

void GtkShellWindow::page_ready() {
    if (page_loaded_ || window_ == nullptr) {
        return;
    }
    page_loaded_ = true;
    if (show_wanted_) {
        map_window();
    }
}

void GtkShellWindow::map_window() {
    if (window_ == nullptr) {
        return;
    }
    const bool first = !gtk_widget_get_mapped(GTK_WIDGET(window_)) && !painted_;
    if (first && gdk_screen_is_composited(gtk_widget_get_screen(GTK_WIDGET(window_)))) {
        gtk_widget_set_opacity(GTK_WIDGET(window_), 0.0);
    }
    gtk_widget_show(GTK_WIDGET(window_));
    shown_ = true;
    release(shown_waiters_);
    if (!painted_) {
        probe_paint();
    }
}

void GtkShellWindow::probe_paint() {
    if (probing_ || view_ == nullptr) {
        return;
    }
    probing_ = true;
    auto* weak = new WeakWindow(weak_from_this());
    webkit_web_view_call_async_javascript_function(
        view_, paint_probe, -1, nullptr, probe_world, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<WeakWindow> owner(static_cast<WeakWindow*>(data));
            // Whatever the outcome (a page that navigated away or crashed
            // fails the call), waiting longer would not help.
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            if (value != nullptr) {
                g_object_unref(value);
            }
            if (auto window = owner->lock()) {
                window->mark_painted();
            }
        },
        weak);
    after_ms(paint_wait_ms, weak_from_this(), [](GtkShellWindow& window) { window.mark_painted(); });
}

void GtkShellWindow::mark_painted() {
    probing_ = false;
    if (painted_ || window_ == nullptr) {
        return;
    }
    painted_ = true;
    gtk_widget_set_opacity(GTK_WIDGET(window_), 1.0);
    release(paint_waiters_);
}

void GtkShellWindow::release(Waiters& waiters) {
    for (auto& waiter : waiters) {
        waiter->set_value();
    }
    waiters.clear();
}

void GtkShellWindow::release_waiters() {
    release(shown_waiters_);
    release(paint_waiters_);
}

Result<void> GtkShellWindow::wait_for(Stage stage, std::chrono::milliseconds limit) {
    const char* what = stage == Stage::shown ? "been shown" : "painted";
    if (on_main_thread()) {
        return std::unexpected("window " + label_ + ": cannot wait on the GUI thread until it has " + what);
    }
    auto waiter = std::make_shared<std::promise<void>>();
    auto done = waiter->get_future();
    run_on_main([this, &waiter, stage] {
        const bool reached = stage == Stage::shown ? shown_ : painted_;
        if (reached || window_ == nullptr) {
            waiter->set_value();
        } else {
            (stage == Stage::shown ? shown_waiters_ : paint_waiters_).push_back(waiter);
        }
    });
    if (done.wait_for(limit) != std::future_status::ready) {
        return std::unexpected("window " + label_ + " has not " + what + " within " + std::to_string(limit.count()) +
                               " ms");
    }
    return {};
}

Result<void> GtkShellWindow::wait_until_painted(std::chrono::milliseconds limit) {
    return wait_for(Stage::painted, limit);
}

Result<void> GtkShellWindow::wait_until_shown(std::chrono::milliseconds limit) { return wait_for(Stage::shown, limit); }

}  // namespace vellara::shell::gtk
