/*
 * Joins the command groups into one table on first use and looks commands up in it by exact name.
 */
#include "commands/table.hpp"

#include "commands/rows.hpp"

#include <algorithm>
#include <vector>

namespace vellara::commands {
namespace {

std::vector<CommandRow> join_rows() {
    std::vector<CommandRow> rows;
    for (auto group : {window_rows(), socket_rows(), installer_rows(), journal_rows(), script_rows()}) {
        rows.insert(rows.end(), group.begin(), group.end());
    }
    return rows;
}

}  // namespace

std::span<const CommandRow> command_table() {
    // Built once from constant groups; never changes afterwards.
    static const std::vector<CommandRow> rows = join_rows();
    return rows;
}

const CommandRow* find_command(std::string_view name) {
    const auto table = command_table();
    // A linear search that stops at the first match: of two rows with one name, the group joined
    // earlier wins.
    const auto found = std::ranges::find(table, name, &CommandRow::name);
    return found == table.end() ? nullptr : &*found;
}

}  // namespace vellara::commands
