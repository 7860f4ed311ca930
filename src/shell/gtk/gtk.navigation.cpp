#include "shell/gtk/gtk.navigation.hpp"

#include "platform/opener.hpp"
#include "shell/gtk/gtk.app.hpp"
#include "shell/gtk/gtk.origin.hpp"

#include <asio/post.hpp>
#include <cctype>
#include <iostream>
#include <string>
#include <string_view>

namespace vellara::shell::gtk {
namespace {

struct Guard {
    std::weak_ptr<GtkShellApp> app;
};

std::string request_uri(WebKitURIRequest* request) {
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    return uri != nullptr ? uri : "";
}

// Hands a web address the user asked for to the default browser, off the
// main thread (the opener waits a moment for its verdict).
void open_in_browser(const Guard& guard, std::string uri) {
    if (!platform::check_web_address(uri)) {
        return;
    }
    auto app = guard.app.lock();
    if (!app) {
        return;
    }
    asio::post(app->task_executor(), [uri = std::move(uri)] {
        if (auto opened = platform::open_url(uri); !opened) {
            std::cerr << "cannot open " << uri << ": " << opened.error() << std::endl;
        }
    });
}

bool followed_by_user(WebKitNavigationAction* action) {
    return webkit_navigation_action_is_user_gesture(action) != FALSE;
}

// Loads that get a response, where a top-level one is refused. Every other
// kind (about:blank, file:, other schemes) is refused at once, in whatever
// frame: no page of the app navigates a frame anywhere but the app origin.
bool answered_by_a_response(std::string_view uri) {
    const auto colon = uri.find(':');
    std::string scheme(uri.substr(0, colon == std::string_view::npos ? 0 : colon));
    for (char& c : scheme) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return scheme == "http" || scheme == "https" || scheme == "data" || scheme == "blob";
}

void refuse(WebKitPolicyDecision* decision, const std::string& uri) {
    std::cerr << "navigation away from the app refused: " << uri << std::endl;
    webkit_policy_decision_ignore(decision);
}

gboolean on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    const auto& guard = *static_cast<Guard*>(data);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            std::string uri = request_uri(webkit_navigation_action_get_request(action));
            if (is_app_origin(uri)) {
                return FALSE;
            }
            // A link the user clicks opens in the browser. Other navigations
            // of frames inside a page go on; a top-level one is refused when
            // its response arrives, the first point where WebKit tells the
            // main frame from the others.
            if (followed_by_user(action) &&
                webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
                webkit_policy_decision_ignore(decision);
                open_in_browser(guard, std::move(uri));
                return TRUE;
            }
            if (!answered_by_a_response(uri)) {
                refuse(decision, uri);
                return TRUE;
            }
            return FALSE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            std::string uri = request_uri(webkit_navigation_action_get_request(action));
            webkit_policy_decision_ignore(decision);
            if (followed_by_user(action)) {
                open_in_browser(guard, std::move(uri));
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (webkit_response_policy_decision_is_main_frame_main_resource(response) == FALSE) {
                return FALSE;
            }
            const std::string uri = request_uri(webkit_response_policy_decision_get_request(response));
            if (is_app_origin(uri)) {
                return FALSE;
            }
            refuse(decision, uri);
            return TRUE;
        }
        default:
            return FALSE;
    }
}

}  // namespace

void guard_navigation(WebKitWebView* view, const std::weak_ptr<GtkShellApp>& app) {
    g_signal_connect_data(
        view, "decide-policy", G_CALLBACK(on_decide_policy), new Guard{app},
        [](gpointer data, GClosure* /*closure*/) { delete static_cast<Guard*>(data); }, GConnectFlags{});
}

}  // namespace vellara::shell::gtk
