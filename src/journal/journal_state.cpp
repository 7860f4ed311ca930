/*
 * Takes a file's identity from a single stat call, which follows symbolic links, so a link gives
 * its target's identity.
 */
#include "journal/journal_state.hpp"

#include <sys/stat.h>

namespace vellara::journal {

std::optional<FileIdentity> identify(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return FileIdentity{info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

}  // namespace vellara::journal
