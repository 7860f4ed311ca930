/*
 * Creates a uniquely named file, takes bytes into it and moves it to its final name by a rename.
 * An object goes from create through any number of writes to one of the two publishers, which
 * flush and close the file themselves before renaming it. The descriptor and the published flag
 * carry that progress: -1 means no more writing, and a set flag means there is no file left to
 * remove. Every other way out ends in discard, which deletes the temporary file.
 */
#include "http/temp_file.hpp"

#include "platform/file_io.hpp"
#include "platform/leftover_sweep.hpp"
#include "platform/os_error.hpp"
#include "platform/writer_lock.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>

namespace vellara::http {
namespace {

std::string random_suffix(std::mt19937_64& random) {
    // Both bounds are inclusive, hence the minus one: 36 letters give indexes 0 to 35.
    std::uniform_int_distribution<std::size_t> pick(0, temp_name_letters.size() - 1);
    std::string suffix(temp_name_random_length, '\0');
    for (auto& letter : suffix) {
        letter = temp_name_letters[pick(random)];
    }
    return suffix;
}

}  // namespace

// The prefix, random length, letters and ending must match the name built in create, or sweeps
// would miss the files made there.
bool is_temp_file_name(std::string_view name, std::string_view stem) {
    return platform::is_generated_name(name, "." + std::string(stem) + "-", temp_name_random_length, temp_name_letters,
                                       ".part");
}

std::vector<std::string> remove_abandoned_temp_files(const std::filesystem::path& folder, std::string_view stem) {
    const std::array names = {
        platform::OwnName{[stem](std::string_view name) { return is_temp_file_name(name, stem); },
                          platform::EntryKind::file},
    };
    return platform::remove_abandoned(folder, names);
}

std::expected<TempFile, std::string> TempFile::create(const std::filesystem::path& folder, std::string_view stem) {
    std::random_device seed;
    // Two 32-bit draws fill the 64-bit seed, the first in the upper half and the second in the
    // lower.
    std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
    for (int attempt = 0;; ++attempt) {
        auto path = folder / ("." + std::string(stem) + "-" + random_suffix(random) + ".part");
        // O_EXCL makes an existing name fail with EEXIST instead of opening someone else's file.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            // Only a taken name is worth another try. Attempts count from 0, so the 101st failure
            // is reported.
            if (errno != EEXIST || attempt >= 100) {
                return std::unexpected(platform::os_error_text(errno));
            }
            continue;
        }
        platform::UniqueFd lock(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
        if (lock.get() < 0) {
            // Saved first, since close and unlink may overwrite errno.
            const int error = errno;
            ::close(fd);
            ::unlink(path.c_str());
            return std::unexpected(platform::os_error_text(error));
        }
        if (platform::hold_new_entry(lock.get(), path) == platform::Hold::held) {
            return TempFile(std::move(path), fd, std::move(lock));
        }
        // A sweep of the folder took the new file first and removes it.
        ::close(fd);
        if (attempt >= 100) {
            // No system call failed here, so EAGAIN stands in as the error when every attempt lost
            // its file.
            return std::unexpected(platform::os_error_text(EAGAIN));
        }
    }
}

// The source is left with no descriptor and marked published, so its destructor neither closes nor
// deletes what now belongs to the new object.
TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      lock_(std::move(other.lock_)),
      size_(other.size_),
      published_(std::exchange(other.published_, true)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    // Without this check, self-assignment would discard the very file it is meant to keep.
    if (this != &other) {
        discard();
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
        lock_ = std::move(other.lock_);
        size_ = other.size_;
        published_ = std::exchange(other.published_, true);
    }
    return *this;
}

TempFile::~TempFile() { discard(); }

void TempFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // Removed while still held, so no sweep can take the name meanwhile.
    if (!published_ && !path_.empty()) {
        ::unlink(path_.c_str());
    }
    lock_.reset();
    // Makes a repeated call do nothing and turns the publishers away.
    published_ = true;
}

std::expected<void, std::string> TempFile::write(std::string_view bytes) {
    if (fd_ < 0) {
        return std::unexpected(platform::os_error_text(EBADF));
    }
    if (auto written = platform::write_all(fd_, bytes); !written) {
        return std::unexpected(platform::os_error_text(written.error()));
    }
    // Counts only writes that completed in full.
    size_ += bytes.size();
    return {};
}

std::expected<void, std::string> TempFile::finish() {
    if (fd_ < 0) {
        return {};
    }
    // Flushed before the rename, so a crash right after never leaves a
    // published name with missing content.
    const int synced = ::fsync(fd_);
    // Kept apart because the close below may change errno; a flush error is reported ahead of a
    // close error.
    const int sync_error = errno;
    const int closed = ::close(fd_);
    const int close_error = errno;
    // Cleared even when close fails, because the number may already be free and reused, and a
    // second close could hit another file.
    fd_ = -1;
    // EINVAL and EROFS are what fsync gives for files that do not support syncing, so they do not
    // count as a failed flush.
    if (synced != 0 && sync_error != EINVAL && sync_error != EROFS) {
        return std::unexpected(platform::os_error_text(sync_error));
    }
    if (closed != 0 && close_error != EINTR) {
        return std::unexpected(platform::os_error_text(close_error));
    }
    return {};
}

std::expected<void, std::string> TempFile::publish_replacing(const std::filesystem::path& target) {
    // Also true for an object that was moved from, which has no file to rename.
    if (published_) {
        return std::unexpected(platform::os_error_text(ENOENT));
    }
    if (auto done = finish(); !done) {
        return done;
    }
    if (::rename(path_.c_str(), target.c_str()) != 0) {
        return std::unexpected(platform::os_error_text(errno));
    }
    // Set only after the rename succeeds; until then the destructor still removes the temporary
    // file.
    published_ = true;
    return {};
}

std::expected<bool, std::string> TempFile::publish_new(const std::filesystem::path& target) {
    if (published_) {
        return std::unexpected(platform::os_error_text(ENOENT));
    }
    if (auto done = finish(); !done) {
        return std::unexpected(done.error());
    }
    const int claim = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (claim < 0) {
        if (errno == EEXIST) {
            // A taken name is an answer, not an error. The file is closed but still there, so the
            // caller can publish it under another name, though not write to it.
            return false;
        }
        return std::unexpected(platform::os_error_text(errno));
    }
    ::close(claim);
    // The claimed empty file is ours; the rename puts the content in its place.
    if (::rename(path_.c_str(), target.c_str()) != 0) {
        // Saved before the empty claim is removed, as that unlink may change errno.
        const int error = errno;
        ::unlink(target.c_str());
        return std::unexpected(platform::os_error_text(error));
    }
    published_ = true;
    return true;
}

}  // namespace vellara::http
