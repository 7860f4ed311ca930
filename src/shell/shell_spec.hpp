// What the program hands the shell when it runs it: the configured windows,
// the command handler, the start-up hook and the managed state.
#pragma once

#include "shell/invocation.hpp"
#include "shell/shell.hpp"

#include <functional>
#include <string>
#include <vector>

namespace vellara::shell {

struct ShellSpec {
    std::string identifier;                            // names the program's data folder
    std::string version;                               // the running version, "major.minor.patch"
    bool developer_tools = false;                      // the web inspector (development runs)
    std::vector<WindowConfig> windows;                 // created at start, in this order
    CommandHandler handler;                            // every page call that is not a shell service
    std::function<Result<void>(const AppPtr&)> setup;  // start-up hook, main thread
    std::function<void(App&)> manage;                  // registers the managed state
};

// Builds and runs the shell. It returns only when the shell could not be
// built (the error); otherwise the shell ends the process itself.
using ShellRunner = std::function<std::string(ShellSpec)>;

}  // namespace vellara::shell
