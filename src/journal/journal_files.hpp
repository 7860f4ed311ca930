// File steps of the journal, each reporting the system's error code.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vellara::journal {

// The whole file. Error: errno of the open or read.
std::expected<std::string, int> read_whole_file(const std::filesystem::path& path);

// Replaces the file's content atomically: the bytes go to a new temporary
// file in the same folder, which is flushed to disk and then renamed over the
// target. A reader, or a crash at any moment, sees either the old content or
// the new, never a mix. On failure the target is untouched and the temporary
// file removed. Error: errno of the failed step.
std::expected<void, int> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Removes the temporary files that replacements of `path` left behind when
// the process was killed midway ("<name>.tmp-…"). Only call it while no
// replacement of that file can be running.
void remove_stale_temporaries(const std::filesystem::path& path);

// Renames the file (or whatever is at the path) to
// "<name>.unreadable-<seconds>", or "<name>.unreadable-<seconds>-<n>" when
// that is taken, never replacing anything. Gives the new path.
std::expected<std::filesystem::path, int> move_aside(const std::filesystem::path& path, std::uint64_t seconds);

}  // namespace vellara::journal
