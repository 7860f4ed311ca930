// Starting the program anew once the current process has ended.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace vellara::platform {

// Leaves behind a child that waits until this process has ended and then
// executes `program` with `args`. The child closes every inherited descriptor
// at once, so the single-instance lock and the message port are free for the
// new instance as soon as this process is gone. Error: the program is not an
// executable file, or the child could not be created.
std::expected<void, std::string> start_after_exit(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args);

}  // namespace vellara::platform
