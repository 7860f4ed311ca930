// Whether the image editor is running, judged from the process list the way
// the editor's own platform would list it.
#pragma once

#include "platform/process_list.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace vellara::link {

// The editor's process as the status check names it; the installer's check
// uses the broader `editor_name_part`.
inline constexpr std::string_view editor_process_name = "Photoshop.exe";
inline constexpr std::string_view editor_name_part = "Photoshop";

// True when the listing holds `name` (a plain substring, letter case counting).
bool listing_mentions(std::string_view listing, std::string_view name);

// `get_ps_status`: true when the editor is NOT running, false when it runs.
// Error: the process list's error text.
std::expected<bool, std::string> get_ps_status(const platform::ProcessLister& list_processes);

}  // namespace vellara::link
