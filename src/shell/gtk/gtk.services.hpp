// The shell's own services that pages call directly through the bridge
// (names after the "shell|" prefix): window controls and system facts.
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
