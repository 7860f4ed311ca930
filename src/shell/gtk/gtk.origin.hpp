// The app origin that serves the embedded pages and the asset protocol that
// serves local files to them.
#pragma once

#include "shell/shell.hpp"

#include <webkit2/webkit2.h>
#include <string_view>

namespace vellara::shell::gtk {

// Never changes between releases: the pages' local storage is tied to it.
inline constexpr std::string_view app_scheme = "vellara";
inline constexpr std::string_view app_origin = "vellara://localhost/";
// Local files: "asset://localhost/" followed by the percent-encoded path.
// Only pictures directly inside the asset folder are served.
inline constexpr std::string_view asset_scheme = "asset";

bool is_app_origin(std::string_view uri);

// Names the folder the asset protocol serves from (the save folder in use).
// Error: why the folder was refused (empty, relative, holds NUL).
Result<void> set_asset_folder(std::string_view folder);

// Registers both schemes on the context, as secure and CORS-enabled.
void register_schemes(WebKitWebContext* context);

}  // namespace vellara::shell::gtk
