// The shell's own services that pages call directly through the bridge
// (names after the "shell|" prefix):
//   window.minimize, window.setAlwaysOnTop {onTop}, window.startDragging,
//   window.close                       the calling window
//   os.type                            "linux"
//   dialog.openFile {title?}           a path, or null when cancelled
//   dialog.openFolder {title?, defaultPath?}
//   fs.readBinaryFile {path}           the file's bytes as Base64 text
//   fs.fileUrl {path}                  {size, url}: the address its page fetches the file from, once
//   path.downloadDir                   the Downloads folder
//   assets.allowFolder {folder}        the folder the asset protocol serves pictures from
//   opener.openUrl {url}               http and https addresses only
//   updater.check, updater.install     see gtk.updater_services.hpp
//   app.relaunch                       starts the program anew and ends this one
#pragma once

#include "shell/invocation.hpp"

#include <nlohmann/json.hpp>
#include <string>

namespace vellara::shell::gtk {

class GtkShellApp;
class GtkShellWindow;

// Settles `reply` once; an unknown service is rejected, never dropped.
void handle_service(GtkShellWindow& window, GtkShellApp& app, const std::string& name, const nlohmann::json& args,
                    const Reply& reply);

}  // namespace vellara::shell::gtk
