/*
 * Routes a page's service call by its exact name. Window methods carry themselves to the main
 * thread and wait there, so their finished result is settled here; the service functions are
 * handed the reply and answer it themselves, some of them later from another thread.
 */
#include "shell/gtk/gtk.services.hpp"

#include "shell/gtk/gtk.app.hpp"
#include "shell/gtk/gtk.asset_services.hpp"
#include "shell/gtk/gtk.dialogs.hpp"
#include "shell/gtk/gtk.file_services.hpp"
#include "shell/gtk/gtk.process_services.hpp"
#include "shell/gtk/gtk.updater_services.hpp"
#include "shell/gtk/gtk.window.hpp"

namespace vellara::shell::gtk {
namespace {

void settle(const Reply& reply, const Result<void>& done) {
    if (done) {
        reply.resolve(nullptr);
    } else {
        reply.reject(done.error());
    }
}

}  // namespace

void handle_service(GtkShellWindow& window, GtkShellApp& app, const std::string& name, const nlohmann::json& args,
                    const Reply& reply) {
    if (name == "window.minimize") {
        settle(reply, window.minimize());
    } else if (name == "window.setAlwaysOnTop") {
        // Arguments that are no object are ruled out first in the test below, so flag is read only
        // when it points at a value. Nothing is converted: {"onTop": 1} is rejected, as 1 is a
        // number.
        const auto flag = args.is_object() ? args.find("onTop") : args.end();
        if (!args.is_object() || flag == args.end() || !flag->is_boolean()) {
            reply.reject("window.setAlwaysOnTop needs a boolean onTop");
            return;
        }
        settle(reply, window.set_always_on_top(flag->get<bool>()));
    } else if (name == "window.startDragging") {
        settle(reply, window.start_dragging());
    } else if (name == "window.close") {
        // Answered first, because closing destroys the page that waits for the answer. The outcome
        // of the close goes to a separate Reply, so the page's own is settled once.
        reply.resolve(nullptr);
        settle(Reply(), window.close());
    } else if (name == "os.type") {
        reply.resolve("linux");
    } else if (name == "dialog.openFile") {
        open_chooser(window, ChooserKind::file, args, reply);
    } else if (name == "dialog.openFolder") {
        open_chooser(window, ChooserKind::folder, args, reply);
    } else if (name == "fs.readBinaryFile") {
        read_binary_file(app, args, reply);
    } else if (name == "fs.fileUrl") {
        file_url(app, window, args, reply);
    } else if (name == "path.downloadDir") {
        download_dir(reply);
    } else if (name == "assets.allowFolder") {
        allow_asset_folder(args, reply);
    } else if (name == "opener.openUrl") {
        open_url(app, args, reply);
    } else if (name == "updater.check") {
        check_update(reply);
    } else if (name == "updater.install") {
        install_update(reply);
    } else if (name == "app.relaunch") {
        relaunch(app, reply);
    } else {
        reply.reject("shell service " + name + " not found");
    }
}

}  // namespace vellara::shell::gtk
