// Reading and writing whole files through descriptors: the loops that
// retry after an interruption or a short transfer, the durable replacement
// of a file's content, and the flush of a folder. Errors are the system's
// error numbers; `os_error_text` turns one into the shown text.
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

namespace vellara::platform {

// Writes every byte. Error: errno of the failed write.
std::expected<void, int> write_all(int fd, std::string_view bytes);

// Hands everything `fd` gives, up to its end, to `take` in pieces. Error:
// errno of the failed read.
std::expected<void, int> read_pieces(int fd, const std::function<void(std::string_view piece)>& take);

// The whole content of the file. More than `max_size` bytes fail with
// EFBIG (a file that grows while it is read included). Error: errno of the
// open or a read.
std::expected<std::string, int> read_file(const std::filesystem::path& path,
                                          std::size_t max_size = std::numeric_limits<std::size_t>::max());

// Opens the file for writing with `flags` added (O_CREAT | O_TRUNC, O_APPEND,
// …; created with `mode` less the umask), writes the bytes and closes it.
// Error: errno of the step that failed, the close included.
std::expected<void, int> write_file(const std::filesystem::path& path, int flags, std::string_view bytes,
                                    mode_t mode = 0666);

// Replaces the file's content atomically: the bytes go to a new temporary
// file "<name>.tmp-XXXXXX" in the same folder, which is flushed to disk and
// then renamed over the target. A reader, or a crash at any moment, sees
// either the old content or the new, never a mix. On failure the target is
// untouched and the temporary file removed. Error: errno of the failed step.
std::expected<void, int> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Removes the temporary files that replacements of `path` left behind when
// the process was killed midway. Only call it while no replacement of that
// file can be running.
void remove_stale_replacements(const std::filesystem::path& path);

// Flushes the folder's entries (a rename in it, say) to disk. A folder that
// cannot be synced (some file systems refuse) is not an error worth
// failing for, so nothing is reported.
void sync_folder(const std::filesystem::path& folder);

}  // namespace vellara::platform
