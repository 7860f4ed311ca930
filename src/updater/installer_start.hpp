// Starting the update installer so that it outlives this program.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace vellara::updater {

// Starts `program` with `args` (no shell in between) in a session of its
// own, detached from this process: it is not our child, so it keeps running
// once the program has ended, and nothing waits for it. The program gets
// standard input, output and error, and `inherited_fd` when one is given
// (under the same number); every other descriptor of this process is closed
// for it. Returns once the program has been executed. Error: it could not be
// started, with the system's reason.
std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                const std::vector<std::string>& args, int inherited_fd = -1);

}  // namespace vellara::updater
