// The rows of the command table, one group per area of the back end. Each
// group lives in its own rows_<area>.cpp; table.cpp joins them. The window
// rows are the application's and live in app/window_rows.cpp, since their
// bodies are app's: app/ includes commands/, never the reverse.
#pragma once

#include "commands/table.hpp"

#include <span>

namespace vellara::commands {

std::span<const CommandRow> window_rows();     // app/window_rows.cpp
std::span<const CommandRow> socket_rows();     // rows_socket.cpp
std::span<const CommandRow> installer_rows();  // rows_installer.cpp
std::span<const CommandRow> journal_rows();    // rows_journal.cpp
std::span<const CommandRow> script_rows();     // rows_script.cpp

}  // namespace vellara::commands
