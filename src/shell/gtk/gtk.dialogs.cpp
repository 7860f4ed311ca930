#include "shell/gtk/gtk.dialogs.hpp"

#include "shell/gtk/gtk.service_args.hpp"
#include "shell/gtk/gtk.window.hpp"

#include <gtk/gtk.h>
#include <memory>

namespace vellara::shell::gtk {
namespace {

// The toplevel holding the window's web view, or none once it is closed.
GtkWindow* parent_of(const GtkShellWindow& window) {
    WebKitWebView* view = window.web_view();
    if (view == nullptr) {
        return nullptr;
    }
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

// Lives from the dialog's start to its response.
struct PendingChooser {
    GtkFileChooserNative* dialog = nullptr;
    Reply reply;
};

void on_response(GtkNativeDialog* /*dialog*/, gint response, gpointer data) {
    std::unique_ptr<PendingChooser> pending(static_cast<PendingChooser*>(data));
    if (response == GTK_RESPONSE_ACCEPT) {
        gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(pending->dialog));
        if (chosen != nullptr) {
            pending->reply.resolve(std::string(chosen));
            g_free(chosen);
        } else {
            // A chosen entry without a local path (a remote location).
            pending->reply.reject("the chosen entry is not a local file");
        }
    } else {
        pending->reply.resolve(nullptr);
    }
    g_object_unref(pending->dialog);
}

}  // namespace

void open_chooser(GtkShellWindow& window, ChooserKind kind, const nlohmann::json& args, const Reply& reply) {
    const std::string service = kind == ChooserKind::file ? "dialog.openFile" : "dialog.openFolder";
    auto title = optional_text(service, args, "title");
    auto start = optional_text(service, args, "defaultPath");
    if (!title || !start) {
        reply.reject(!title ? title.error() : start.error());
        return;
    }
    const bool folder = kind == ChooserKind::folder;
    const std::string shown = title->value_or(folder ? "选择文件夹" : "选择文件");
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        shown.c_str(), parent_of(window), folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    if (*start && !(*start)->empty()) {
        // A folder that does not exist leaves the dialog in its own default.
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), (*start)->c_str());
    }
    auto* pending = new PendingChooser{dialog, reply};
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace vellara::shell::gtk
