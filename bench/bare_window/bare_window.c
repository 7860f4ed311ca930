/* The floor the program's benchmarks compare against: one GTK window holding
 * one WebKit web view that loads a one-line page, and nothing else. It takes
 * the window settings the program's main window has (size, no decorations)
 * so both put the same pixels on the screen.
 *
 * usage: bare_window [--title TEXT] [--width N] [--height N]
 */
#include <gtk/gtk.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char page[] =
    "<!DOCTYPE html><html><body style=\"background:#2b2b2b;color:#fff\">bare window</body></html>";

static gboolean on_delete(GtkWidget* window, GdkEvent* event, gpointer data) {
    (void)window;
    (void)event;
    (void)data;
    gtk_main_quit();
    return FALSE;
}

int main(int argc, char** argv) {
    const char* title = "bare-window";
    int width = 400;
    int height = 850;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--title") == 0) {
            title = argv[i + 1];
        } else if (strcmp(argv[i], "--width") == 0) {
            width = atoi(argv[i + 1]);
        } else if (strcmp(argv[i], "--height") == 0) {
            height = atoi(argv[i + 1]);
        } else {
            g_printerr("usage: bare_window [--title TEXT] [--width N] [--height N]\n");
            return 2;
        }
    }
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), NULL);

    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
