// Services that start other processes: opening an address in the default
// browser and restarting the program.
#pragma once

#include "shell/invocation.hpp"

#include <nlohmann/json.hpp>

namespace vellara::shell::gtk {

class GtkShellApp;

// Args {url}. Only http and https addresses; anything else is rejected with
// the refusal text. Runs on the shell's task pool, since it waits briefly
// for the opener's verdict.
void open_url(GtkShellApp& app, const nlohmann::json& args, const Reply& reply);

// Arranges for the program's own executable to start once this process has
// ended, resolves, then closes every window, which ends the process with
// exit code 0.
void relaunch(GtkShellApp& app, const Reply& reply);

}  // namespace vellara::shell::gtk
