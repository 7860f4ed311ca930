/*
 * Answers two page requests through a Reply: each step that can fail rejects with its error text
 * and returns, and null is the answer once the last of them has succeeded.
 */
#include "shell/gtk/gtk.process_services.hpp"

#include "platform/folders.hpp"
#include "platform/opener.hpp"
#include "platform/relaunch.hpp"
#include "shell/gtk/gtk.app.hpp"
#include "shell/gtk/gtk.main_thread.hpp"
#include "shell/gtk/gtk.service_args.hpp"

#include <asio/post.hpp>

namespace vellara::shell::gtk {

void open_url(GtkShellApp& app, const nlohmann::json& args, const Reply& reply) {
    auto url = required_text("opener.openUrl", args, "url");
    if (!url) {
        reply.reject(url.error());
        return;
    }
    if (auto checked = platform::check_web_address(*url); !checked) {
        reply.reject(checked.error());
        return;
    }
    // The task owns the address and a copy of the reply, since the caller's references may be gone
    // by the time it runs.
    asio::post(app.task_executor(), [url = std::move(*url), reply] {
        if (auto opened = platform::open_url(url); opened) {
            reply.resolve(nullptr);
        } else {
            reply.reject(opened.error());
        }
    });
}

void relaunch(GtkShellApp& app, const Reply& reply) {
    auto program = platform::exe_path();
    if (!program) {
        reply.reject("cannot restart: " + program.error());
        return;
    }
    // Comes before any window closes: if it fails, the program stays open and the page learns why.
    if (auto started = platform::start_after_exit(*program, {}); !started) {
        reply.reject("cannot restart: " + started.error());
        return;
    }
    reply.resolve(nullptr);
    // After the reply has been handed on: closing the last window ends the
    // process, and the waiting child then starts the new one.
    std::weak_ptr<GtkShellApp> weak = app.weak_from_this();
    // The queued task holds the app weakly, so it does nothing once the app is gone.
    post_to_main([weak] {
        if (auto owner = weak.lock()) {
            for (const auto& window : owner->windows()) {
                (void)window->close();
            }
        }
    });
}

}  // namespace vellara::shell::gtk
