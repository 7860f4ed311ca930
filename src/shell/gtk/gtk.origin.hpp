// The app origin that serves the embedded pages and the asset protocol that
// serves local files to them.
#pragma once

#include <webkit2/webkit2.h>
#include <string_view>

namespace vellara::shell::gtk {

// Never changes between releases: the pages' local storage is tied to it.
inline constexpr std::string_view app_scheme = "vellara";
inline constexpr std::string_view app_origin = "vellara://localhost/";
// Local files: "asset://localhost/" followed by the percent-encoded path.
inline constexpr std::string_view asset_scheme = "asset";

bool is_app_origin(std::string_view uri);

// Registers both schemes on the context, as secure and CORS-enabled.
void register_schemes(WebKitWebContext* context);

}  // namespace vellara::shell::gtk
