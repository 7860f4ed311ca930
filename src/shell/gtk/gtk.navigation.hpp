// Keeps every window on the app origin. A window never leaves the embedded
// pages: a top-level navigation to any other address is refused before the
// page is shown, a new window is never opened, and a web address that the
// user follows (a link click or a new window asked for with a user gesture)
// goes to the default browser instead, as the pages' own links do.
#pragma once

#include <webkit2/webkit2.h>
#include <memory>

namespace vellara::shell::gtk {

class GtkShellApp;

// Connects the policy to `view`; main thread.
void guard_navigation(WebKitWebView* view, const std::weak_ptr<GtkShellApp>& app);

}  // namespace vellara::shell::gtk
