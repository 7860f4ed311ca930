/*
 * Decodes the built-in PNG and makes it GTK's default window icon; empty or undecodable data
 * leaves the default as it was.
 */
#include "shell/gtk/gtk.icon.hpp"

#include "shell/window_icon.hpp"

#include <gtk/gtk.h>

namespace vellara::shell::gtk {

void set_default_window_icon() {
    const auto png = window_icon_png();
    if (png.empty()) {
        return;
    }
    // The stream borrows the bytes without copying them, so png must outlive it.
    GInputStream* stream = g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
    GdkPixbuf* icon = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
    g_object_unref(stream);
    if (icon != nullptr) {
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }
}

}  // namespace vellara::shell::gtk
