// The running processes as one text, the way the editor's own platform lists
// its tasks: callers only search it for a program name as a plain substring
// (letter case counting), so the listing's exact layout does not matter.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace vellara::platform {

// Reads /proc and gives one line per running process: its kernel name (the
// "comm", at most 15 bytes) and, when it differs, the base name of its
// argv[0], separated by a blank. Both are listed because a program may rename
// itself in either place, and the kernel cuts long names short. Invalid UTF-8
// is replaced by U+FFFD. Processes that end while the folder is read, and
// those whose entries cannot be read, are skipped.
// Error: /proc cannot be listed, as "<system message> (os error N)".
std::expected<std::string, std::string> process_list_text();

// Same, from another proc-style folder (tests give one of their own).
std::expected<std::string, std::string> process_list_text(const std::filesystem::path& proc_root);

// How the editor commands get the process list; tests give a fixed text.
using ProcessLister = std::function<std::expected<std::string, std::string>()>;

}  // namespace vellara::platform
