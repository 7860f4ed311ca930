#include "shell/gtk/gtk.dialogs.hpp"

#include "shell/gtk/gtk.service_args.hpp"
#include "shell/gtk/gtk.window.hpp"

#include <gtk/gtk.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>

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

// Test runs only. WebDriver cannot reach a native file chooser, so with
// VELLARA_AUTOMATION=1 a folder named by VELLARA_E2E_DIALOG_ANSWERS answers
// the dialogs in its place; without automation the variable is ignored.
std::optional<std::filesystem::path> test_answer_folder() {
    const char* automation = std::getenv("VELLARA_AUTOMATION");
    const char* folder = std::getenv("VELLARA_E2E_DIALOG_ANSWERS");
    if (automation == nullptr || std::string_view(automation) != "1" || folder == nullptr || *folder == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(folder);
}

// The test writes the answer of the next dialog of a kind into <folder>/<kind>
// ("openFile" or "openFolder"): its text is the chosen path, and the file is
// used up. No file, or an empty one, is a cancelled dialog. What the dialog
// would have shown goes to <folder>/<kind>.asked for the test to check.
void answer_from_folder(const std::filesystem::path& folder, std::string_view kind, const std::string& shown,
                        const std::optional<std::string>& start, const Reply& reply) {
    const nlohmann::json asked = {{"title", shown}, {"defaultPath", start ? nlohmann::json(*start) : nullptr}};
    std::ofstream(folder / (std::string(kind) + ".asked"), std::ios::trunc) << asked.dump();
    const std::filesystem::path answer = folder / std::string(kind);
    std::string text;
    {
        std::ifstream in(answer, std::ios::binary);
        if (!in) {
            reply.resolve(nullptr);
            return;
        }
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::error_code ignored;
    std::filesystem::remove(answer, ignored);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    if (text.empty()) {
        reply.resolve(nullptr);
    } else {
        reply.resolve(text);
    }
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
    if (auto answers = test_answer_folder()) {
        answer_from_folder(*answers, folder ? "openFolder" : "openFile", shown, *start, reply);
        return;
    }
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
