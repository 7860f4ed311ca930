// The window's half of the page bridge: the script given to the app's pages,
// the calls they post, their outcomes, and events sent to the page.
#include "shell/bridge_call.hpp"
#include "shell/bridge_script.hpp"
#include "shell/gtk/gtk.app.hpp"
#include "shell/gtk/gtk.main_thread.hpp"
#include "shell/gtk/gtk.origin.hpp"
#include "shell/gtk/gtk.services.hpp"
#include "shell/gtk/gtk.window.hpp"

#include <iostream>

namespace vellara::shell::gtk {
namespace {

std::string to_json_text(const nlohmann::ordered_json& value) {
    // Invalid UTF-8 from a body must not throw here: it becomes U+FFFD.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The text the bridge script parses: {"ok": flag, "value": value}.
std::string outcome_text(bool ok, const nlohmann::ordered_json& value) {
    return "{\"ok\":" + std::string(ok ? "true" : "false") + ",\"value\":" + to_json_text(value) + "}";
}

}  // namespace

void GtkShellWindow::install_bridge(const std::string& token) {
    token_ = token;
    const std::string script = bridge_script(token_);
    // The pages of the app origin, and nothing else, get the bridge script.
    const std::string app_pages = std::string(app_origin) + "*";
    const char* const allow_list[] = {app_pages.c_str(), nullptr};
    WebKitUserScript* bridge = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content_, bridge);
    webkit_user_script_unref(bridge);
    // Every call is answered through its own message's reply, so an outcome
    // reaches exactly the frame that asked, and a frame that may not call
    // learns so without touching the page's own calls. The outcome travels as
    // the reply's error message (see finish_call).
    const std::string signal = "script-message-with-reply-received::" + std::string(bridge_channel);
    g_signal_connect(content_, signal.c_str(), G_CALLBACK(on_script_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content_, std::string(bridge_channel).c_str(), nullptr);
}

bool GtkShellWindow::shows_app_page() const { return view_ != nullptr && app_page_committed_; }

gboolean GtkShellWindow::on_script_message(WebKitUserContentManager* /*manager*/, JSCValue* value,
                                           WebKitScriptMessageReply* reply, gpointer self) {
    static_cast<GtkShellWindow*>(self)->handle_call(value, reply);
    return TRUE;
}

void GtkShellWindow::handle_call(JSCValue* value, WebKitScriptMessageReply* reply) {
    const std::uint64_t id = next_call_++;
    pending_.emplace(id, webkit_script_message_reply_ref(reply));

    Result<BridgeCall> call = std::unexpected(std::string("a call must be a JSON text"));
    if (jsc_value_is_string(value)) {
        gchar* text = jsc_value_to_string(value);
        call = read_bridge_call(text != nullptr ? text : "", token_);
        g_free(text);
    }
    // The token proves the caller is the script of an app page; the page
    // shown is checked as well, in case the view has left the app origin.
    if (call && !shows_app_page()) {
        call = std::unexpected(std::string(foreign_call_refusal));
    }
    if (!call) {
        finish_call(id, outcome_text(false, call.error()));
        return;
    }
    std::weak_ptr<GtkShellWindow> weak = weak_from_this();
    Reply outcome([weak, id](bool ok, const nlohmann::ordered_json& result) {
        // The text is built where the outcome is settled, on the pool thread
        // of an asynchronous command or service, so a large value is not
        // serialised on the GUI thread; only the finished text moves there.
        post_to_main([weak, id, text = outcome_text(ok, result)] {
            if (auto window = weak.lock()) {
                window->finish_call(id, text);
            }
        });
    });
    auto app = app_.lock();
    if (!app) {
        return;
    }
    if (call->name.starts_with(service_prefix)) {
        handle_service(*this, *app, call->name.substr(service_prefix.size()), call->args, outcome);
        return;
    }
    app->dispatch(Invocation{std::move(call->name), std::move(call->args), shared_from_this(), page_.load(), app,
                             std::move(outcome)});
}

void GtkShellWindow::finish_call(std::uint64_t id, const std::string& text) {
    const auto found = pending_.find(id);
    if (found == pending_.end()) {
        return;  // the window went away meanwhile
    }
    WebKitScriptMessageReply* reply = found->second;
    pending_.erase(found);
    // The outcome goes back as the reply's error message, a plain text that
    // WebKit hands to the page as it is; the bridge script reads it from the
    // rejection. A reply *value* would have to be a JavaScript value, and
    // WebKit serialises it in the script context it keeps for this process,
    // which it throws away after ten idle seconds and makes anew. A value
    // made in any other context (the one the call came in, after a long
    // command, or one of our own) belongs to another JavaScript VM: the
    // serialiser files our string in the new VM's string table, the string is
    // freed with its own VM, and the table later writes to the freed memory,
    // which ends the process in WebKit's allocator.
    webkit_script_message_reply_return_error_message(reply, text.c_str());
    webkit_script_message_reply_unref(reply);
}

void GtkShellWindow::drop_pending_calls() {
    // WebKit answers a reply dropped unanswered with an empty value itself.
    for (auto& [id, reply] : pending_) {
        webkit_script_message_reply_unref(reply);
    }
    pending_.clear();
}

void GtkShellWindow::emit(std::string_view event, const nlohmann::ordered_json& payload) {
    // Events are the app's own data: a page of another origin never hears them.
    if (!shows_app_page()) {
        return;
    }
    const std::string script = "window.__VELLARA__&&window.__VELLARA__.__emit(" + to_json_text(std::string(event)) +
                               "," + to_json_text(payload) + ");";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace vellara::shell::gtk
