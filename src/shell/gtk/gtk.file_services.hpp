// File services the pages call directly: reading a file as bytes and the
// user's Downloads folder.
#pragma once

#include "shell/invocation.hpp"

#include <nlohmann/json.hpp>

namespace vellara::shell::gtk {

class GtkShellApp;

// Args {path}. Reads the whole file on the shell's task pool and resolves
// with its bytes as Base64 text (the bridge carries JSON only; the page side
// turns it back into bytes). Rejects with "cannot read <path>: <os error>".
void read_binary_file(GtkShellApp& app, const nlohmann::json& args, const Reply& reply);

// Resolves with the Downloads folder as text.
void download_dir(const Reply& reply);

}  // namespace vellara::shell::gtk
