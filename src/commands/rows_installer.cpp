/*
 * Connects the page's editor status, settings and extension commands to the functions in link/.
 * The bodies read no arguments: they gather what the link functions need from the platform and
 * build settings, then convert the result into JSON or a rejection text. All are synchronous, so
 * each runs to its end before the call is settled.
 */
#include "build_info/build_info.hpp"
#include "commands/rows.hpp"
#include "link/console.hpp"
#include "link/editor_settings.hpp"
#include "link/editor_status.hpp"
#include "link/extension_installer.hpp"
#include "link/extension_version.hpp"
#include "platform/folders.hpp"
#include "platform/process_list.hpp"
#include "platform/users_root.hpp"

#include <array>
#include <utility>

namespace vellara::commands {
namespace {

using nlohmann::ordered_json;

// ---- editor status, editor settings and extension installer ----

std::expected<std::string, std::string> running_processes() { return platform::process_list_text(); }

// Gathers in one place what both the download and the version check need; only the temporary
// folder differs, so the caller supplies it.
link::ExtensionSetup program_extension_setup(std::filesystem::path temp_dir) {
    return link::ExtensionSetup{
        .server_url = build_info::download_server_url,
        .temp_dir = std::move(temp_dir),
        .users_root = platform::users_root(),
        .list_processes = running_processes,
        .print = link::print_line,
    };
}

// Success becomes a JSON string, and the error text passes through unchanged as the rejection.
Outcome text_outcome(std::expected<std::string, std::string> result) {
    if (!result) {
        return std::unexpected(std::move(result.error()));
    }
    return ordered_json(std::move(*result));
}

Outcome get_ps_status_command(const shell::Invocation& /*call*/) {
    auto not_running = link::get_ps_status(running_processes);
    if (!not_running) {
        return std::unexpected(std::move(not_running.error()));
    }
    return ordered_json(*not_running);
}

Outcome set_config_warn_command(const shell::Invocation& /*call*/) {
    return ordered_json(link::set_config_warn(platform::profile_dir(), link::print_line));
}

Outcome download_file_command(const shell::Invocation& /*call*/) {
    auto temp_dir = platform::private_temp_dir();
    // Without a private folder the command is rejected here, before any download starts.
    if (!temp_dir) {
        return std::unexpected(std::move(temp_dir.error()));
    }
    return text_outcome(link::download_file(program_extension_setup(std::move(*temp_dir))));
}

Outcome check_update_command(const shell::Invocation& /*call*/) {
    // The version check writes nothing.
    return text_outcome(link::check_update(program_extension_setup({})));
}

// Each row fills the synchronous slot and leaves the coroutine slot null; dispatch picks the kind
// of call by testing the first.
constexpr std::array rows = {
    CommandRow{"check_update", check_update_command, nullptr},
    CommandRow{"download_file", download_file_command, nullptr},
    CommandRow{"get_ps_status", get_ps_status_command, nullptr},
    CommandRow{"set_config_warn", set_config_warn_command, nullptr},
};

}  // namespace

// The span refers to the constant array above, which lives as long as the program, so callers may
// keep it.
std::span<const CommandRow> installer_rows() { return rows; }

}  // namespace vellara::commands
