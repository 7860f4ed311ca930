// Start-up: from the process entry to the shell's event loop.
#pragma once

#include "shell/shell_spec.hpp"

#include <asio/io_context.hpp>
#include <expected>
#include <string>

namespace vellara::app {

// Process exit code when run_app ends without an error (a second instance).
enum class StartOutcome { second_instance };

// Runs the start-up body on the calling (main) thread with `runtime` serving
// the socket. Returns only for a second instance (success) or an error; when
// the shell cannot be built the process stops inside.
std::expected<StartOutcome, std::string> run_app(asio::io_context& runtime, const shell::ShellRunner& run_shell);

}  // namespace vellara::app
