#include "shell/file_read.hpp"

#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <array>
#include <cerrno>

namespace vellara::shell {

Result<std::string> read_binary_file(const std::string& path, std::size_t limit) {
    const auto fail = [&path](const std::string& why) { return std::unexpected("cannot read " + path + ": " + why); };
    const std::string too_large = "larger than " + std::to_string(limit / (1024 * 1024)) + " MB";
    // Non-blocking open: opening a FIFO for reading would otherwise wait for
    // a writer before the type check below could refuse it.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        return fail(platform::os_error_text(errno));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return fail(platform::os_error_text(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        return fail("not a regular file");
    }
    if (info.st_size < 0 || static_cast<std::size_t>(info.st_size) > limit) {
        return fail(too_large);
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    std::array<char, 65536> chunk{};
    for (;;) {
        const ssize_t got = ::read(fd.get(), chunk.data(), chunk.size());
        if (got == 0) {
            return bytes;
        }
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return fail(platform::os_error_text(errno));
        }
        // A file that grows while it is read is held to the same limit.
        if (bytes.size() + static_cast<std::size_t>(got) > limit) {
            return fail(too_large);
        }
        bytes.append(chunk.data(), static_cast<std::size_t>(got));
    }
}

}  // namespace vellara::shell
