#include "platform/writer_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace vellara::platform {
namespace {

int try_lock(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return 0;
        }
        if (errno != EINTR) {
            return errno;
        }
    }
}

UniqueFd open_folder(const std::filesystem::path& path) {
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

Hold hold_new_entry(int fd, const std::filesystem::path& path) {
    const int refused = try_lock(fd);
    if (refused == EWOULDBLOCK) {
        return Hold::swept;
    }
    if (refused != 0) {
        return Hold::held;
    }
    // A sweep may have taken the entry, removed it and let go between its
    // creation and the lock: the lock is then on an entry without a name.
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) != 0 || ::lstat(path.c_str(), &named) != 0 || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino) {
        return Hold::swept;
    }
    return Hold::held;
}

std::expected<UniqueFd, int> create_held_folder(const std::filesystem::path& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) != 0) {
        return std::unexpected(errno);
    }
    UniqueFd folder = open_folder(path);
    if (folder.get() < 0) {
        const int failure = errno;
        if (failure == ENOENT || failure == ENOTDIR || failure == ELOOP) {
            return std::unexpected(EAGAIN);  // gone already (a sweep) or replaced: not ours to use
        }
        ::rmdir(path.c_str());
        return std::unexpected(failure);
    }
    if (hold_new_entry(folder.get(), path) == Hold::swept) {
        return std::unexpected(EAGAIN);
    }
    return folder;
}

std::expected<UniqueFd, int> hold_folder(const std::filesystem::path& path) {
    UniqueFd folder = open_folder(path);
    if (folder.get() < 0) {
        return std::unexpected(errno);
    }
    if (const int refused = try_lock(folder.get()); refused == EWOULDBLOCK) {
        return std::unexpected(refused);
    }
    return folder;
}

}  // namespace vellara::platform
