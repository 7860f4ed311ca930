// A page whose web process ended while its window stays: the system ended it
// for want of memory, or the engine crashed. The window would stay blank (the
// main window has no frame: its only controls are inside the page), so it
// loads its page again by itself, a fresh load of the address it showed, as
// the title bar's reload button does. A page that dies at every load is
// loaded again only a few times within a while; then the window shows the
// built-in recovery page (shell/recovery_page.hpp), from which the user loads
// the page again or closes the window.
//
// The dead page is no longer a page the window shows: from its death on,
// window->page() is 0 until the next load commits, so the journal records it
// was resending are free for the next resend of any window at once.
#include "shell/gtk/gtk.origin.hpp"
#include "shell/gtk/gtk.window.hpp"
#include "shell/recovery_page.hpp"

#include <iostream>

namespace vellara::shell::gtk {
namespace {

// What happened to the web process, for the printed line.
const char* cause_of(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "exceeded its memory limit";
        default:
            return "was ended";
    }
}

// The recovery page's own address: under the app origin, so the bridge
// serves its window buttons; no file of the interface has it.
std::string recovery_address() { return std::string(app_origin) + ".recovery"; }

}  // namespace

void GtkShellWindow::on_web_process_terminated(WebKitWebView* /*view*/, WebKitWebProcessTerminationReason reason,
                                               gpointer self) {
    static_cast<GtkShellWindow*>(self)->recover_page(reason);
}

void GtkShellWindow::recover_page(WebKitWebProcessTerminationReason reason) {
    if (window_ == nullptr || view_ == nullptr) {
        return;
    }
    // The page is gone with its process: nothing it asked for can reach it,
    // and it holds nothing of the program's any more.
    page_.store(0);
    app_page_committed_ = false;
    drop_pending_calls();

    const char* shown = webkit_web_view_get_uri(view_);
    const std::string dead = shown != nullptr ? shown : "";
    const auto now = ReloadBudget::Clock::now();
    const auto span = std::chrono::duration_cast<std::chrono::seconds>(reloads_.span()).count();
    std::cerr << "window " << label_ << ": the web process of its page " << cause_of(reason);
    if (dead == recovery_address()) {
        // Even the built-in page dies: the engine itself cannot show a page.
        if (!recovery_shows_.take(now)) {
            std::cerr << "; the recovery page was shown again " << recovery_shows_.most() << " times within " << span
                      << " s, the window stays empty" << std::endl;
            return;
        }
        std::cerr << "; showing the recovery page again" << std::endl;
        show_recovery_page(recovery_for_);
        return;
    }
    // The address the page had (its route included), or the window's first
    // page when it never showed one of the app.
    const std::string address = is_app_origin(dead) ? dead : start_uri_;
    if (!reloads_.take(now)) {
        std::cerr << "; loaded again " << reloads_.most() << " times within " << span << " s, showing the recovery page"
                  << std::endl;
        show_recovery_page(address);
        return;
    }
    std::cerr << "; loading the page again" << std::endl;
    webkit_web_view_load_uri(view_, address.c_str());
}

void GtkShellWindow::show_recovery_page(const std::string& address) {
    recovery_for_ = address;
    const std::string page = recovery_page_html(address, frameless_);
    webkit_web_view_load_html(view_, page.c_str(), recovery_address().c_str());
}

}  // namespace vellara::shell::gtk
