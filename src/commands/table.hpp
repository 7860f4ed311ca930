// The command table: every command the pages may call, whether its body runs
// on the main thread or as a task of its own, and the body itself.
#pragma once

#include "shell/invocation.hpp"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

namespace vellara::commands {

using Outcome = shell::Result<nlohmann::ordered_json>;

// A synchronous body runs inside the dispatch call on the main thread.
using SyncBody = Outcome (*)(const shell::Invocation& call);
// An asynchronous body runs as a task on the shell's pool; it takes its
// arguments itself, inside that task.
using AsyncBody = asio::awaitable<Outcome> (*)(shell::Invocation call);

struct CommandRow {
    std::string_view name;
    SyncBody sync = nullptr;
    AsyncBody async = nullptr;
};

std::span<const CommandRow> command_table();

const CommandRow* find_command(std::string_view name);

}  // namespace vellara::commands
