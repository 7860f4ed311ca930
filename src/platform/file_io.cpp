/*
 * Moves whole files through raw descriptors and hands failures back as errno values. Two loops,
 * one for writing and one for reading, absorb interrupted and partial system calls, and the
 * functions that take a path open a descriptor and run their bytes through these loops.
 * Replacement depends on a fixed order: fill a temporary file, flush it, close it, rename it, then
 * flush the folder that holds the name.
 */
#include "platform/file_io.hpp"

#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <system_error>

namespace vellara::platform {

std::expected<void, int> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(errno);
        }
        // A write may take fewer bytes than offered: if 4096 of 10000 go out, the view shrinks to
        // the last 5904 and the loop continues from there.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

std::expected<void, int> read_pieces(int fd, const std::function<void(std::string_view piece)>& take) {
    std::array<char, std::size_t{64} * 1024> buffer{};
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(errno);
        }
        if (got == 0) {
            return {};
        }
        // The piece points into the buffer that the next read overwrites, so `take` must copy
        // whatever it wants to keep.
        take(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
}

std::expected<std::string, int> read_file(const std::filesystem::path& path, std::size_t max_size) {
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        return std::unexpected(errno);
    }
    std::string content;
    bool too_large = false;
    auto read = read_pieces(file.get(), [&](std::string_view piece) {
        // `content` never grows past `max_size`, so the subtraction cannot wrap. With a limit of
        // 10 and 8 bytes held, a piece of 3 exceeds the 2 left and sets the flag, after which
        // later pieces are dropped.
        if (too_large || piece.size() > max_size - content.size()) {
            too_large = true;
            return;
        }
        content.append(piece);
    });
    if (!read) {
        return std::unexpected(read.error());
    }
    if (too_large) {
        return std::unexpected(EFBIG);
    }
    return content;
}

std::expected<void, int> write_file(const std::filesystem::path& path, int flags, std::string_view bytes, mode_t mode) {
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CLOEXEC | flags, mode));
    if (file.get() < 0) {
        return std::unexpected(errno);
    }
    if (auto written = write_all(file.get(), bytes); !written) {
        return written;
    }
    // A close can report what a write could not yet (a full disk on NFS).
    if (const int closed = file.close(); closed != 0 && closed != EINTR) {
        return std::unexpected(closed);
    }
    return {};
}

std::expected<void, int> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    std::string temp_name = path.string() + ".tmp-XXXXXX";
    // mkostemp writes the chosen name over the X's in `temp_name`, which the rename and the unlink
    // below then use.
    UniqueFd temp(::mkostemp(temp_name.data(), O_CLOEXEC));
    if (temp.get() < 0) {
        return std::unexpected(errno);
    }
    int error = 0;
    if (auto written = write_all(temp.get(), bytes); !written) {
        error = written.error();
    }
    // The bytes must be on disk before the rename, or a crash could leave the target's name on an
    // incomplete file.
    if (error == 0 && ::fsync(temp.get()) != 0) {
        error = errno;
    }
    // The close runs even after a failure, but its result counts only if no earlier step failed,
    // so the first error is the one reported.
    if (const int closed = temp.close(); error == 0) {
        error = closed;
    }
    if (error == 0 && ::rename(temp_name.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temp_name.c_str());
        return std::unexpected(error);
    }
    sync_folder(path.parent_path());
    return {};
}

void remove_stale_replacements(const std::filesystem::path& path) {
    const std::string prefix = path.filename().string() + ".tmp-";
    std::error_code error;
    std::filesystem::directory_iterator entries(path.parent_path(), error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (entries->path().filename().string().starts_with(prefix)) {
            std::filesystem::remove(entries->path(), error);
            // The loop condition tests this same variable, so a file that cannot be removed would
            // otherwise end the scan early.
            error.clear();
        }
    }
}

void sync_folder(const std::filesystem::path& folder) {
    // A bare file name has an empty parent path, which here means the current folder.
    const UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) {
        ::fsync(fd.get());
    }
}

}  // namespace vellara::platform
