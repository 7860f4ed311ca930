#include "shell/gtk/gtk.file_services.hpp"

#include "platform/folders.hpp"
#include "shell/file_read.hpp"
#include "shell/gtk/gtk.app.hpp"
#include "shell/gtk/gtk.service_args.hpp"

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

void download_dir(const Reply& reply) { reply.resolve(platform::download_dir().string()); }

}  // namespace vellara::shell::gtk
