/*
 * Reads whole regular files within a byte limit, into a string or into an anonymous mapping. Both
 * readers and regular_file_size go through open_regular_file, which opens first and then checks
 * type and size on the descriptor. The readers compare that size with the limit before they take
 * any memory for the content. If the file changes after that, the string reader goes on to the
 * real end and checks the limit again at each chunk, while the mapped reader never asks for more
 * than the size it first saw.
 */
#include "shell/file_read.hpp"

#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <utility>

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
    // Asks the open descriptor, not the path: a file renamed into place after the open cannot slip
    // past the checks.
    if (::fstat(fd.get(), &info) != 0) {
        return fail(platform::os_error_text(errno));
    }
    if (!S_ISREG(info.st_mode) || info.st_size < 0) {
        return fail("not a regular file");
    }
    return OpenFile{std::move(fd), static_cast<std::uint64_t>(info.st_size)};
}

}  // namespace

MappedBytes::MappedBytes(MappedBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

MappedBytes& MappedBytes::operator=(MappedBytes&& other) noexcept {
    // Without this test a self-move would unmap the object's own pages and leave it empty.
    if (this != &other) {
        // Takes the old mapping and unmaps it at the end of this block; overwriting the fields
        // directly would leak those pages.
        MappedBytes gone(std::move(*this));
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
}

// Unmaps the length that was mapped, not size_, which shorten may have lowered: with 4096-byte
// pages, 10000 bytes shortened to 3000 would otherwise leave two of three pages mapped.
MappedBytes::~MappedBytes() {
    if (data_ != nullptr) {
        ::munmap(data_, mapped_);
    }
}

Result<MappedBytes> read_file_mapped(const std::string& path, std::size_t limit) {
    const auto fail = [&path](const std::string& why) { return std::unexpected("cannot read " + path + ": " + why); };
    auto file = open_regular_file(path);
    if (!file) {
        return std::unexpected(file.error());
    }
    const platform::UniqueFd fd = std::move(file->fd);
    if (file->size > limit) {
        // Whole megabytes, rounded down: 67108864 bytes reads as 64 MB, 1500000 as 1 MB.
        return fail("larger than " + std::to_string(limit / (1024 * 1024)) + " MB");
    }
    const auto size = static_cast<std::size_t>(file->size);
    // mmap refuses a length of zero, so an empty file becomes a MappedBytes with null data, which
    // its destructor skips.
    if (size == 0) {
        return MappedBytes();
    }
    void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) {
        return fail(platform::os_error_text(errno));
    }
    // Owns the pages from here on, so the error return inside the loop unmaps them too.
    MappedBytes bytes(pages, size, size);
    std::size_t got = 0;
    while (got < size) {
        // A read may return less than asked: after 4000 of 10000 bytes the next one asks for 6000
        // at offset 4000.
        const ssize_t read = ::read(fd.get(), static_cast<char*>(pages) + got, size - got);
        if (read == 0) {
            break;  // the file shrank meanwhile: what is there
        }
        if (read < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return fail(platform::os_error_text(errno));
        }
        got += static_cast<std::size_t>(read);
    }
    bytes.shorten(got);
    return bytes;
}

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
    // Only spares regrowing the string; a file that has grown since is still appended in full, up
    // to the limit.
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
