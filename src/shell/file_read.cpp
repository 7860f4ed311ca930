#include "shell/file_read.hpp"

#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <array>
#include <cerrno>

namespace vellara::shell {
namespace {

struct OpenFile {
    platform::UniqueFd fd;
    std::uint64_t size = 0;
};

// Opens a regular file for reading. Non-blocking open: opening a FIFO for
// reading would otherwise wait for a writer before the type check could
// refuse it.
Result<OpenFile> open_regular_file(const std::string& path) {
    const auto fail = [&path](const std::string& why) { return std::unexpected("cannot read " + path + ": " + why); };
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        return fail(platform::os_error_text(errno));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return fail(platform::os_error_text(errno));
    }
    if (!S_ISREG(info.st_mode) || info.st_size < 0) {
        return fail("not a regular file");
    }
    return OpenFile{std::move(fd), static_cast<std::uint64_t>(info.st_size)};
}

}  // namespace

Result<std::uint64_t> regular_file_size(const std::string& path) {
    auto file = open_regular_file(path);
    if (!file) {
        return std::unexpected(file.error());
    }
    return file->size;
}

Result<std::string> read_binary_file(const std::string& path, std::size_t limit) {
    const auto fail = [&path](const std::string& why) { return std::unexpected("cannot read " + path + ": " + why); };
    const std::string too_large = "larger than " + std::to_string(limit / (1024 * 1024)) + " MB";
    auto file = open_regular_file(path);
    if (!file) {
        return std::unexpected(file.error());
    }
    const platform::UniqueFd fd = std::move(file->fd);
    if (file->size > limit) {
        return fail(too_large);
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(file->size));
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
