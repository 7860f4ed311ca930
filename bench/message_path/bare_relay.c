/* The second floor of the message-path benchmark: a bare web-view relay. One
 * GTK window with one WebKit web view whose page counts the events it gets;
 * the GTK main loop accepts on a free loopback port, reads each request once,
 * answers it, closes, and hands the request to the page with
 * webkit_web_view_evaluate_javascript. Nothing is parsed, stored or printed:
 * this is the least a program that relays socket posts to a page does. It
 * prints "port N" once the page has loaded and the port listens.
 *
 * usage: bare_relay
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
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
};

static void relay_one(struct relay* relay, int connection) {
    char buffer[1025];
    ssize_t size = read(connection, buffer, sizeof buffer - 1);
    if (size >= 0) {
        (void)!write(connection, reply, sizeof reply - 1);
        shutdown(connection, SHUT_WR);
    }
    close(connection);
    if (size <= 0) {
        return;
    }
    buffer[size] = '\0';
    /* The request is a JSON text already: it goes to the page as it came. */
    char* script = g_strdup_printf("window.__emit(\"new-data\",%s);", buffer);
    webkit_web_view_evaluate_javascript(relay->view, script, -1, NULL, NULL, NULL, NULL, NULL);
    g_free(script);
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
    struct relay relay = {WEBKIT_WEB_VIEW(view), -1};
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &relay);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
