/* The second floor of the message-path benchmark: a bare relay that does the
 * program's work for a post and nothing more. One GTK window with one WebKit
 * web view whose page counts the events it gets; the GTK main loop accepts on
 * a free loopback port, reads each request once, parses it as the program
 * does (a JSON object whose "type_" and "data" are texts), stores it as the
 * latest message of its kind, answers, closes, and hands the message, written
 * out again as JSON, to the page with webkit_web_view_evaluate_javascript.
 * A request that does not parse is answered and dropped. Everything runs on
 * the GUI thread, and nothing is printed. It prints "port N" once the page has
 * loaded and the port listens.
 *
 * usage: bare_relay
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <json-glib/json-glib.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

static const char page[] =
    "<!DOCTYPE html><html><body>bare relay<script>"
    "window.__received=0;window.__emit=function(name,payload){"
    "if(name==='new-data'&&typeof payload.type_==='string'){window.__received++;}};"
    "</script></body></html>";
static const char reply[] = "数据已存储";

struct relay {
    WebKitWebView* view;
    int listener;
    GHashTable* latest; /* kind -> the JSON text of its latest message */
};

/* The message of a request as JSON text ({"type_": ..., "data": ...}), or
 * NULL when the request is no such object. Its kind goes to `kind`. */
static char* parse_message(const char* request, gssize size, char** kind) {
    JsonParser* parser = json_parser_new_immutable();
    char* text = NULL;
    if (json_parser_load_from_data(parser, request, size, NULL)) {
        JsonNode* root = json_parser_get_root(parser);
        JsonObject* object = JSON_NODE_HOLDS_OBJECT(root) ? json_node_get_object(root) : NULL;
        JsonNode* type = object ? json_object_get_member(object, "type_") : NULL;
        JsonNode* data = object ? json_object_get_member(object, "data") : NULL;
        if (type && data && JSON_NODE_HOLDS_VALUE(type) && JSON_NODE_HOLDS_VALUE(data) &&
            json_node_get_value_type(type) == G_TYPE_STRING && json_node_get_value_type(data) == G_TYPE_STRING) {
            JsonBuilder* builder = json_builder_new_immutable();
            json_builder_begin_object(builder);
            json_builder_set_member_name(builder, "type_");
            json_builder_add_string_value(builder, json_node_get_string(type));
            json_builder_set_member_name(builder, "data");
            json_builder_add_string_value(builder, json_node_get_string(data));
            json_builder_end_object(builder);
            JsonNode* message = json_builder_get_root(builder);
            text = json_to_string(message, FALSE);
            *kind = g_strdup(json_node_get_string(type));
            json_node_unref(message);
            g_object_unref(builder);
        }
    }
    g_object_unref(parser);
    return text;
}

static void relay_one(struct relay* relay, int connection) {
    char buffer[1025];
    ssize_t size = read(connection, buffer, sizeof buffer - 1);
    char* kind = NULL;
    char* message = size > 0 ? parse_message(buffer, size, &kind) : NULL;
    if (message != NULL) {
        g_hash_table_replace(relay->latest, kind, g_strdup(message));
    }
    if (size >= 0) {
        (void)!write(connection, reply, sizeof reply - 1);
        shutdown(connection, SHUT_WR);
    }
    close(connection);
    if (message == NULL) {
        return;
    }
    char* script = g_strdup_printf("window.__emit(\"new-data\",%s);", message);
    webkit_web_view_evaluate_javascript(relay->view, script, -1, NULL, NULL, NULL, NULL, NULL);
    g_free(script);
    g_free(message);
}

static gboolean on_listener_ready(gint fd, GIOCondition condition, gpointer data) {
    (void)fd;
    (void)condition;
    struct relay* relay = data;
    for (;;) {
        /* Accepted connections block: the client writes its request at once. */
        int connection = accept4(relay->listener, NULL, NULL, SOCK_CLOEXEC);
        if (connection < 0) {
            break;
        }
        relay_one(relay, connection);
    }
    return G_SOURCE_CONTINUE;
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    (void)view;
    struct relay* relay = data;
    if (event != WEBKIT_LOAD_FINISHED || relay->listener >= 0) {
        return;
    }
    relay->listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (relay->listener < 0 || bind(relay->listener, (struct sockaddr*)&address, sizeof address) != 0 ||
        listen(relay->listener, SOMAXCONN) != 0 ||
        getsockname(relay->listener, (struct sockaddr*)&address, &length) != 0) {
        perror("bare_relay");
        gtk_main_quit();
        return;
    }
    g_unix_fd_add(relay->listener, G_IO_IN, on_listener_ready, relay);
    printf("port %u\n", (unsigned)ntohs(address.sin_port));
    fflush(stdout);
}

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare-relay");
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 850);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    struct relay relay = {WEBKIT_WEB_VIEW(view), -1, g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)};
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &relay);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
