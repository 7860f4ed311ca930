// The single entry for page calls: matches the name, takes the arguments,
// runs the body and settles the call exactly once.
#pragma once

#include "shell/invocation.hpp"

namespace vellara::commands {

void dispatch_command(shell::Invocation call);

}  // namespace vellara::commands
