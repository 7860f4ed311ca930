#include "journal/journal_files.hpp"

#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <cstdio>
#include <string>

namespace vellara::journal {
namespace {

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

// Makes the rename itself durable; a folder that cannot be synced (some
// file systems refuse) does not undo the replacement, so errors are ignored.
void sync_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

std::expected<std::string, int> read_whole_file(const std::filesystem::path& path) {
    platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        return std::unexpected(errno);
    }
    std::string content;
    std::array<char, 64 * 1024> buffer{};
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(errno);
        }
        if (got == 0) {
            return content;
        }
        content.append(buffer.data(), static_cast<std::size_t>(got));
    }
}

std::expected<void, int> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    std::string temp_name = path.string() + ".tmp-XXXXXX";
    platform::UniqueFd temp(::mkostemp(temp_name.data(), O_CLOEXEC));
    if (temp.get() < 0) {
        return std::unexpected(errno);
    }
    int error = write_all(temp.get(), bytes);
    if (error == 0 && ::fsync(temp.get()) != 0) {
        error = errno;
    }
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

void remove_stale_temporaries(const std::filesystem::path& path) {
    const std::string prefix = path.filename().string() + ".tmp-";
    std::error_code error;
    std::filesystem::directory_iterator entries(path.parent_path(), error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (entries->path().filename().string().starts_with(prefix)) {
            std::filesystem::remove(entries->path(), error);
            error.clear();
        }
    }
}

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
            sync_folder(path.parent_path());
            return target;
        }
        if (errno != EEXIST || attempt >= 1000) {
            return std::unexpected(errno);
        }
    }
}

}  // namespace vellara::journal
