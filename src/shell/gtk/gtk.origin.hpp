// The app origin that serves the embedded pages (and the local files a page
// was granted) and the asset protocol that serves saved results to them.
#pragma once

#include "shell/shell.hpp"

#include <webkit2/webkit2.h>
#include <cstdint>
#include <optional>
#include <string>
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

// Offers a local file to the web view `view` (see shell/file_grants.hpp):
// its size and, for a regular file within the read limit, the address under
// the app origin that serves it to that view once. Any thread; `view` is
// only compared.
struct FileAddress {
    std::uint64_t size = 0;
    std::optional<std::string> url;
};
Result<FileAddress> offer_file(const std::string& path, const WebKitWebView* view);

// Registers both schemes on the context, as secure and CORS-enabled.
void register_schemes(WebKitWebContext* context);

}  // namespace vellara::shell::gtk
