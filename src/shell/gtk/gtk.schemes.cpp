#include "shell/asset_folder.hpp"
#include "shell/asset_table.hpp"
#include "shell/file_grants.hpp"
#include "shell/file_read.hpp"
#include "shell/gtk/gtk.origin.hpp"

#include <gio/gio.h>
#include <memory>
#include <string>

namespace vellara::shell::gtk {
namespace {

// Hands `bytes` to WebKit as the reply with a status and a content type.
// The caller keeps its own reference.
void finish(WebKitURISchemeRequest* request, int status, const char* reason, GBytes* bytes,
            const std::string& content_type, bool cacheable = true) {
    const gsize size = g_bytes_get_size(bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    if (!cacheable) {
        soup_message_headers_append(headers, "Cache-Control", "no-store");
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

template <class Body>
GBytes* bytes_of(Body body) {
    auto* owned = new Body(std::move(body));
    return g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer data) { delete static_cast<Body*>(data); }, owned);
}

void finish(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
            const std::string& content_type, bool cacheable = true) {
    GBytes* bytes = bytes_of(std::move(body));
    finish(request, status, reason, bytes, content_type, cacheable);
    g_bytes_unref(bytes);
}

// The save folder the pages last named: the only folder the asset protocol
// serves from. One for the process, as every window shares one web context.
AssetFolder& asset_folder() {
    static AssetFolder folder;
    return folder;
}

// The local files granted to the pages. One for the process, like the
// asset folder.
FileGrants& file_grants() {
    static FileGrants grants;
    return grants;
}

const char* reason_of(int status) { return status == 404 ? "Not Found" : "Forbidden"; }

bool from_app_page(WebKitURISchemeRequest* request) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const char* page = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
    return page != nullptr && is_app_origin(page);
}

// Reads a granted file on one of GLib's worker threads; the request is
// finished back on the main thread (the task's context), so neither a large
// file nor a slow disk holds the windows.
// The bytes go into a mapping of their own, so a large file leaves no grown
// heap behind once WebKit has passed them on.
void read_granted_file(GTask* task, gpointer /*source*/, gpointer path, GCancellable* /*cancellable*/) {
    auto* bytes = new Result<MappedBytes>(read_file_mapped(*static_cast<const std::string*>(path)));
    g_task_return_pointer(task, bytes, [](gpointer data) { delete static_cast<Result<MappedBytes>*>(data); });
}

void granted_file_read(GObject* source, GAsyncResult* result, gpointer /*unused*/) {
    auto* request = WEBKIT_URI_SCHEME_REQUEST(source);
    const std::unique_ptr<Result<MappedBytes>> bytes(
        static_cast<Result<MappedBytes>*>(g_task_propagate_pointer(G_TASK(result), nullptr)));
    if (!bytes || !*bytes) {
        // The page's read fails with the reader's own text.
        finish(request, 404, "Not Found", bytes ? bytes->error() : std::string("the file could not be read"),
               "text/plain; charset=utf-8", false);
        return;
    }
    GBytes* body = bytes_of(std::move(**bytes));
    finish(request, 200, "OK", body, "application/octet-stream", false);
    g_bytes_unref(body);
}

// Serves "vellara://localhost/.file/<token>": the file granted under that
// token, once, to the web view it was granted to, read when it is fetched.
void serve_granted_file(WebKitURISchemeRequest* request, std::string_view token) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    auto path = from_app_page(request) ? file_grants().take(token, view) : std::nullopt;
    if (!path) {
        finish(request, 404, "Not Found", "Not Found", "text/plain; charset=utf-8", false);
        return;
    }
    GTask* task = g_task_new(request, nullptr, granted_file_read, nullptr);
    g_task_set_task_data(task, new std::string(std::move(*path)),
                         [](gpointer data) { delete static_cast<std::string*>(data); });
    g_task_run_in_thread(task, read_granted_file);
    g_object_unref(task);
}

void serve_app_page(WebKitURISchemeRequest* request, gpointer /*unused*/) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (const std::string_view requested = path != nullptr ? path : "/"; requested.starts_with(file_grant_prefix)) {
        serve_granted_file(request, requested.substr(file_grant_prefix.size()));
        return;
    }
    auto asset = find_asset(embedded_assets(), path != nullptr ? path : "/");
    if (!asset) {
        finish(request, 404, "Not Found", "Not Found", "text/plain; charset=utf-8");
        return;
    }
    finish(request, 200, "OK", std::move(asset->bytes), std::string(asset->content_type));
}

// Serves "asset://localhost/<percent-encoded path>": a picture directly
// inside the asset folder, to pages of the app origin only.
void serve_local_file(WebKitURISchemeRequest* request, gpointer /*unused*/) {
    if (!from_app_page(request)) {
        finish(request, 403, "Forbidden", "Forbidden", "text/plain; charset=utf-8");
        return;
    }
    // The path part is "/" followed by the encoded path.
    const char* raw = webkit_uri_scheme_request_get_path(request);
    std::string_view encoded = raw != nullptr ? raw : "";
    if (encoded.starts_with('/')) {
        encoded.remove_prefix(1);
    }
    char* decoded = g_uri_unescape_string(std::string(encoded).c_str(), nullptr);
    const std::string path = decoded != nullptr ? decoded : "";
    g_free(decoded);
    const auto file = resolve_asset_file(asset_folder().get(), path);
    auto bytes = file ? read_asset_file(*file) : std::expected<std::string, AssetRefusal>(std::unexpect, file.error());
    if (!bytes) {
        const int status = bytes.error().status;
        finish(request, status, reason_of(status), reason_of(status), "text/plain; charset=utf-8");
        return;
    }
    finish(request, 200, "OK", std::move(*bytes), std::string(content_type_for(path)));
}

}  // namespace

bool is_app_origin(std::string_view uri) { return uri.starts_with(app_origin); }

Result<void> set_asset_folder(std::string_view folder) { return asset_folder().set(folder); }

Result<FileAddress> offer_file(const std::string& path, const WebKitWebView* view) {
    auto offer = file_grants().offer(path, view, binary_file_limit);
    if (!offer) {
        return std::unexpected(offer.error());
    }
    FileAddress address{offer->size, std::nullopt};
    if (offer->token) {
        std::string_view origin = app_origin;
        origin.remove_suffix(1);  // the prefix brings its own "/"
        address.url = std::string(origin) + std::string(file_grant_prefix) + *offer->token;
    }
    return address;
}

void register_schemes(WebKitWebContext* context) {
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (std::string_view scheme : {app_scheme, asset_scheme}) {
        const std::string name(scheme);
        webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
    }
    webkit_web_context_register_uri_scheme(context, std::string(app_scheme).c_str(), serve_app_page, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(context, std::string(asset_scheme).c_str(), serve_local_file, nullptr,
                                           nullptr);
}

}  // namespace vellara::shell::gtk
