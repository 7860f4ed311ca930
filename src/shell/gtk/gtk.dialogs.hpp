// The open dialogs the pages ask for: one file, or one folder. Each settles
// its call with the chosen path, or null when the user cancels.
#pragma once

#include "shell/invocation.hpp"

#include <nlohmann/json.hpp>

namespace vellara::shell::gtk {

class GtkShellWindow;

enum class ChooserKind { file, folder };

// Args: {title?: text, defaultPath?: text (the folder the dialog starts in)}.
// Main thread; the dialog is modal to `window` and does not block the loop.
void open_chooser(GtkShellWindow& window, ChooserKind kind, const nlohmann::json& args, const Reply& reply);

}  // namespace vellara::shell::gtk
