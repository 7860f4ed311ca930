// File steps of the journal beyond plain reading and writing (see
// platform/file_io.hpp), each reporting the system's error code.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

namespace vellara::journal {

// Renames the file (or whatever is at the path) to
// "<name>.unreadable-<seconds>", or "<name>.unreadable-<seconds>-<n>" when
// that is taken, never replacing anything. Gives the new path.
std::expected<std::filesystem::path, int> move_aside(const std::filesystem::path& path, std::uint64_t seconds);

}  // namespace vellara::journal
