// File services the pages call directly: reading a file as bytes, the
// address a page fetches a file from, and the user's Downloads folder.
#pragma once

#include "shell/invocation.hpp"

#include <nlohmann/json.hpp>

namespace vellara::shell::gtk {

class GtkShellApp;
class GtkShellWindow;

// Args {path}. Reads the whole file on the shell's task pool and resolves
// with its bytes as Base64 text (the bridge carries JSON only; the page side
// turns it back into bytes). Rejects with "cannot read <path>: <os error>".
void read_binary_file(GtkShellApp& app, const nlohmann::json& args, const Reply& reply);

// Args {path}. Resolves with {size, url}: the file's size in bytes, and the
// address under the app origin from which the calling window's page can
// fetch it once (null when the file is larger than the shell reads). The
// bytes never cross the bridge, so even a large picture holds neither the
// GUI thread nor the page for long. Rejects with "cannot read <path>: <os
// error>" or "... not a regular file".
void file_url(GtkShellApp& app, const GtkShellWindow& window, const nlohmann::json& args, const Reply& reply);

// Resolves with the Downloads folder as text.
void download_dir(const Reply& reply);

}  // namespace vellara::shell::gtk
