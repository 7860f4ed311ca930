#include "shell/gtk/gtk.file_services.hpp"

#include "platform/folders.hpp"
#include "shell/file_read.hpp"
#include "shell/gtk/gtk.app.hpp"
#include "shell/gtk/gtk.origin.hpp"
#include "shell/gtk/gtk.service_args.hpp"
#include "shell/gtk/gtk.window.hpp"

#include <glib.h>
#include <asio/post.hpp>

namespace vellara::shell::gtk {
namespace {

std::string to_base64(const std::string& bytes) {
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string result(text);
    g_free(text);
    return result;
}

}  // namespace

void read_binary_file(GtkShellApp& app, const nlohmann::json& args, const Reply& reply) {
    auto path = required_text("fs.readBinaryFile", args, "path");
    if (!path) {
        reply.reject(path.error());
        return;
    }
    // Large pictures take a while: off the main thread, so windows stay live.
    asio::post(app.task_executor(), [path = std::move(*path), reply] {
        auto bytes = shell::read_binary_file(path);
        if (bytes) {
            reply.resolve(to_base64(*bytes));
        } else {
            reply.reject(bytes.error());
        }
    });
}

void file_url(GtkShellApp& app, const GtkShellWindow& window, const nlohmann::json& args, const Reply& reply) {
    auto path = required_text("fs.fileUrl", args, "path");
    if (!path) {
        reply.reject(path.error());
        return;
    }
    // The view only names the grant's owner; it is never touched off the
    // main thread. The open and fstat go to the pool: a path on a slow or
    // hung mount must not hold the windows.
    const WebKitWebView* view = window.web_view();
    asio::post(app.task_executor(), [path = std::move(*path), view, reply] {
        auto address = offer_file(path, view);
        if (!address) {
            reply.reject(address.error());
            return;
        }
        nlohmann::ordered_json value;
        value["size"] = address->size;
        value["url"] = address->url ? nlohmann::ordered_json(*address->url) : nlohmann::ordered_json(nullptr);
        reply.resolve(value);
    });
}

void download_dir(const Reply& reply) { reply.resolve(platform::download_dir().string()); }

}  // namespace vellara::shell::gtk
