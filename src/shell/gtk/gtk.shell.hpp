// Entry of the WebKitGTK shell. This header is free of GTK so that the
// process entry can name it.
#pragma once

#include "shell/shell_spec.hpp"

#include <string>

namespace vellara::shell::gtk {

// Builds the windows, calls the start-up hook and runs the GTK main loop.
// Ends the process with exit code 0 when the last window is gone; returns
// the error text only when the shell could not be built.
std::string run_shell(ShellSpec spec);

}  // namespace vellara::shell::gtk
