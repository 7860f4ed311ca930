// The asset folder service the pages call directly through the bridge.
#pragma once

#include "shell/invocation.hpp"

#include <nlohmann/json.hpp>

namespace vellara::shell::gtk {

// Args {folder}: the save folder in use, an absolute path. From then on the
// asset protocol serves the pictures directly inside it and nothing else.
// Resolves with null; rejects with why the folder was refused.
void allow_asset_folder(const nlohmann::json& args, const Reply& reply);

}  // namespace vellara::shell::gtk
