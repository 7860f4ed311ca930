#include "journal/journal_files.hpp"

#include "platform/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <string>

namespace vellara::journal {

std::expected<std::filesystem::path, int> move_aside(const std::filesystem::path& path, std::uint64_t seconds) {
    const std::string base = path.string() + ".unreadable-" + std::to_string(seconds);
    for (int attempt = 1;; ++attempt) {
        std::filesystem::path target = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        // RENAME_NOREPLACE: a journal kept aside earlier is never overwritten.
        int result = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
        if (result != 0 && errno == EINVAL) {
            // A file system without RENAME_NOREPLACE: a hard link claims the
            // new name just as exclusively.
            result = ::link(path.c_str(), target.c_str());
            if (result == 0 && ::unlink(path.c_str()) != 0) {
                const int error = errno;
                ::unlink(target.c_str());
                return std::unexpected(error);
            }
        }
        if (result == 0) {
            platform::sync_folder(path.parent_path());
            return target;
        }
        if (errno != EEXIST || attempt >= 1000) {
            return std::unexpected(errno);
        }
    }
}

}  // namespace vellara::journal
