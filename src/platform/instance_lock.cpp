#include "platform/instance_lock.hpp"

#include "platform/os_error.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>
#include <utility>

namespace vellara::platform {

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::expected<InstanceLock::Outcome, std::string> InstanceLock::acquire(const std::filesystem::path& file) {
    // Opened for writing but never truncated or written: a second instance
    // must still be able to open it to learn that the lock is taken.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return std::unexpected(os_error_text(errno));
    }
    // flock locks the whole file and belongs to this open file description,
    // so the lock ends exactly when the process (or this object) closes it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return Outcome::held_elsewhere;
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
    return Outcome::acquired;
}

}  // namespace vellara::platform
