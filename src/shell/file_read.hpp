// Reading a file the pages ask for (pictures exported by the editor, chosen
// in a dialog or saved as results). The path comes from a page, so only a
// regular file of bounded size is read: a device such as /dev/zero or a FIFO
// would otherwise fill memory or hold a worker for ever.
#pragma once

#include "shell/shell.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vellara::shell {

// Larger than any picture the pages read.
inline constexpr std::size_t binary_file_limit = std::size_t{64} * 1024 * 1024;

// The file's bytes. Errors: "cannot read <path>: " followed by the system's
// error text, "not a regular file", or "larger than <n> MB".
Result<std::string> read_binary_file(const std::string& path, std::size_t limit = binary_file_limit);

// The size in bytes of a regular file, read without reading the file, so a
// page can refuse a file too large for it at once. Errors as above:
// "cannot read <path>: " followed by the system's error text or "not a
// regular file".
Result<std::uint64_t> regular_file_size(const std::string& path);

}  // namespace vellara::shell
