/*
 * Runs the application's side of the GTK shell: it sets up one web context, keeps the list of open
 * windows and passes events to them. start must succeed before build_window, which hands the
 * context to each new window. Calls that look up or build windows hop to the main thread and
 * return its result, so windows_ needs no lock. Events take another path: emit_all queues them
 * under events_mutex_ and deliver_pending_events empties the queue on the main thread. Closing the
 * last window ends the GTK main loop.
 */
#include "shell/gtk/gtk.app.hpp"

#include "platform/folders.hpp"
#include "shell/gtk/gtk.main_thread.hpp"
#include "shell/gtk/gtk.origin.hpp"
#include "shell/gtk/gtk.window.hpp"

#include <gtk/gtk.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vellara::shell::gtk {
namespace {

constexpr int pool_threads = 4;

// WebKit automation (for the end-to-end tests) is allowed only when the test
// environment asks for it.
bool automation_requested() {
    const char* value = std::getenv("VELLARA_AUTOMATION");
    return value != nullptr && std::string_view(value) == "1";
}

// Gives the automation session a view that already exists instead of creating one. Labels are
// tried in the order listed, and one whose window is missing or has lost its view is passed over;
// with none left the result is null.
WebKitWebView* on_create_web_view(WebKitAutomationSession* /*session*/, gpointer self) {
    auto* app = static_cast<GtkShellApp*>(self);
    // The window the user sees first: the splash while it is up.
    for (const char* label : {"splashscreen", "main", "new_window"}) {
        if (auto window = std::dynamic_pointer_cast<GtkShellWindow>(app->get_window(label))) {
            if (window->web_view() != nullptr) {
                return window->web_view();
            }
        }
    }
    return nullptr;
}

void on_automation_started(WebKitWebContext* /*context*/, WebKitAutomationSession* session, gpointer self) {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
    // "1.4.2" gives 1, 4 and 2. Parts that do not parse keep the zero set above, so "1.4" is
    // reported as 1.4.0.
    std::sscanf(static_cast<GtkShellApp*>(self)->version().c_str(), "%u.%u.%u", &major, &minor, &patch);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Vellara");
    webkit_application_info_set_version(info, major, minor, patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
}

}  // namespace

GtkShellApp::GtkShellApp(std::string identifier, std::string version, bool developer_tools, CommandHandler handler)
    : identifier_(std::move(identifier)),
      version_(std::move(version)),
      developer_tools_(developer_tools),
      handler_(std::move(handler)),
      pool_(pool_threads) {}

GtkShellApp::~GtkShellApp() {
    // Events that no window will get still count as handled, so whoever
    // waits for their delivery is not left waiting.
    for (const auto& event : pending_events_) {
        if (event.delivered) {
            event.delivered();
        }
    }
    // Tasks still queued are dropped and threads are told to finish; they are joined when pool_
    // itself is destroyed.
    pool_.stop();
    if (context_ != nullptr) {
        g_object_unref(context_);
    }
}

Result<void> GtkShellApp::start() {
    // One persistent storage folder of our own, shared by every window, so
    // local storage survives restarts and the `storage` event reaches the
    // other windows.
    const auto data = platform::app_data_dir(identifier_) / "webview";
    const auto cache = platform::app_data_dir(identifier_) / "webview-cache";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                        "base-cache-directory", cache.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(manager);
    // The context holds its own reference to the manager, so ours is given up here whether or not
    // the creation worked.
    g_object_unref(manager);
    if (context_ == nullptr) {
        return std::unexpected(std::string("the web context could not be created"));
    }
    // Done before any window can use the context, so the first page load already finds the
    // schemes.
    register_schemes(context_);
    automation_ = automation_requested();
    if (automation_) {
        webkit_web_context_set_automation_allowed(context_, TRUE);
        g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }
    return {};
}

std::shared_ptr<GtkShellWindow> GtkShellApp::find(std::string_view label) const {
    const auto found = std::ranges::find_if(windows_, [label](const auto& window) { return window->label() == label; });
    return found == windows_.end() ? nullptr : *found;
}

// The caller waits for the result, which keeps the text behind label alive while the main thread
// compares it.
WindowPtr GtkShellApp::get_window(std::string_view label) {
    return run_on_main([this, label]() -> WindowPtr { return find(label); });
}

std::vector<WindowPtr> GtkShellApp::windows() {
    return run_on_main([this] { return std::vector<WindowPtr>(windows_.begin(), windows_.end()); });
}

Result<WindowPtr> GtkShellApp::build_window(const WindowConfig& config) {
    return run_on_main([this, &config]() -> Result<WindowPtr> {
        // The label check and the push_back below share one main-thread call; split in two, a
        // second thread could find the same label free in between.
        if (find(config.label)) {
            return std::unexpected("a window with the label `" + config.label + "` already exists");
        }
        // The window gets only a weak reference to the app, since the app owns its windows and a
        // strong one would form a cycle that keeps both alive.
        auto window = std::make_shared<GtkShellWindow>(weak_from_this(), config.label);
        // The window joins the list only once it is fully created; on failure the last reference
        // goes here and the label stays free.
        if (auto created = window->create(config, context_, automation_, developer_tools_); !created) {
            return std::unexpected(created.error());
        }
        windows_.push_back(window);
        return WindowPtr(window);
    });
}

void GtkShellApp::emit_all(std::string_view event, const nlohmann::ordered_json& payload,
                           std::function<void()> delivered) {
    bool first = false;
    {
        const std::lock_guard guard(events_mutex_);
        // Read before the push: of three events emitted before the main thread wakes, only the
        // first sees an empty queue and posts a callback.
        first = pending_events_.empty();
        pending_events_.push_back({std::string(event), payload, std::move(delivered)});
    }
    // Events that arrive while the main thread is busy ride on the callback
    // already posted: one wake-up of the main loop for all of them, in the
    // order they were emitted.
    if (first) {
        // The lock must be released by now, because on the main thread the callback may run at
        // once and it takes the same mutex. The weak reference lets the app go away while a
        // callback is still waiting.
        std::weak_ptr<GtkShellApp> weak = weak_from_this();
        post_to_main([weak] {
            if (auto app = weak.lock()) {
                app->deliver_pending_events();
            }
        });
    }
}

void GtkShellApp::deliver_pending_events() {
    std::vector<PendingEvent> events;
    {
        const std::lock_guard guard(events_mutex_);
        // Swapping empties the queue in one short step, so handlers run without the lock. An event
        // emitted from a delivered callback finds the queue empty and posts a new wake-up instead
        // of deadlocking.
        events.swap(pending_events_);
    }
    for (const auto& event : events) {
        for (const auto& window : windows_) {
            window->emit(event.name, event.payload);
        }
        // Called once per event after the loop over all windows, and also when no window is open.
        if (event.delivered) {
            event.delivered();
        }
    }
}

void GtkShellApp::window_closed(const GtkShellWindow* window) {
    // Compares addresses only. This drops the app's reference, which destroys the window unless
    // someone else still holds one.
    std::erase_if(windows_, [window](const auto& open) { return open.get() == window; });
    if (windows_.empty()) {
        gtk_main_quit();
    }
}

}  // namespace vellara::shell::gtk
