/*
 * Reads a ZIP archive through libzip and hands out entry descriptions and unpacked bytes while
 * holding the archive to two limits. Opening yields a ready reader only after the entry count and
 * the sum of the declared sizes have passed. Entries are then described or extracted by index, in
 * whatever order the caller likes. Declared sizes may be absent or untrue, so extraction counts
 * the real bytes too, in one running total shared by all extractions of a reader and carried along
 * when it moves.
 */
#include "archive/zip_reader.hpp"

#include "platform/file_io.hpp"
#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <zip.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <utility>

namespace vellara::archive {
namespace {

// Covers the early returns of `extract`, where the result of closing no longer matters; the
// success path closes by hand to see that result.
struct EntryCloser {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using EntryPtr = std::unique_ptr<zip_file_t, EntryCloser>;

// The text must be copied before zip_error_fini, since the string zip_error_strerror returns
// belongs to the error object.
std::string error_text_of_code(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

ZipError archive_error(std::string text) { return ZipError{ZipError::Kind::archive, std::move(text), 0}; }

ZipError too_many_entries(std::uint64_t allowed) {
    return ZipError{ZipError::Kind::limit,
                    "Archive holds more entries than allowed (at most " + std::to_string(allowed) + ")", 0};
}

ZipError too_many_bytes(std::uint64_t allowed) {
    return ZipError{ZipError::Kind::limit,
                    "Archive unpacks to more bytes than allowed (at most " + std::to_string(allowed) + ")", 0};
}

}  // namespace

ZipReader::ZipReader(zip* archive, std::uint64_t count, ZipLimits limits)
    : archive_(archive), count_(count), limits_(limits) {}

// Nulling the source's pointer keeps its destructor from discarding the archive that this reader
// now owns.
ZipReader::ZipReader(ZipReader&& other) noexcept
    : archive_(std::exchange(other.archive_, nullptr)),
      count_(other.count_),
      limits_(other.limits_),
      unpacked_(other.unpacked_) {}

ZipReader& ZipReader::operator=(ZipReader&& other) noexcept {
    // Without this test a self-move would discard the very archive it is about to keep.
    if (this != &other) {
        if (archive_ != nullptr) {
            zip_discard(archive_);
        }
        archive_ = std::exchange(other.archive_, nullptr);
        count_ = other.count_;
        limits_ = other.limits_;
        unpacked_ = other.unpacked_;
    }
    return *this;
}

ZipReader::~ZipReader() {
    if (archive_ != nullptr) {
        zip_discard(archive_);
    }
}

std::expected<ZipReader, ZipError> ZipReader::open(const std::filesystem::path& path, const ZipLimits& limits) {
    platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        return std::unexpected(ZipError{ZipError::Kind::file, "", errno});
    }
    int open_error = 0;
    zip_t* archive = zip_fdopen(file.get(), ZIP_RDONLY, &open_error);
    // On failure libzip has not taken the descriptor, so `file` keeps it and it is released only
    // after this point.
    if (archive == nullptr) {
        return std::unexpected(archive_error(error_text_of_code(open_error)));
    }
    file.release();  // the archive owns the descriptor now
    // zip_get_num_entries can return -1, which the cast would turn into a huge count, hence the
    // clamp to 0. From here `reader` owns the archive, so the refusals below discard it on return.
    ZipReader reader(archive, static_cast<std::uint64_t>(std::max<zip_int64_t>(zip_get_num_entries(archive, 0), 0)),
                     limits);

    if (reader.count_ > limits.max_entries) {
        return std::unexpected(too_many_entries(limits.max_entries));
    }
    std::uint64_t declared = 0;
    for (std::uint64_t index = 0; index < reader.count_; ++index) {
        zip_stat_t info;
        zip_stat_init(&info);
        if (zip_stat_index(archive, index, 0, &info) != 0) {
            return std::unexpected(archive_error(zip_strerror(archive)));
        }
        if ((info.valid & ZIP_STAT_SIZE) != 0) {
            // Comparing with what is left avoids an overflowing sum: with a limit of 100 and 70
            // declared, a size of 40 exceeds the remaining 30 and is refused. `declared` never
            // passes the limit, so the subtraction cannot wrap.
            if (info.size > limits.max_unpacked_bytes - declared) {
                return std::unexpected(too_many_bytes(limits.max_unpacked_bytes));
            }
            declared += info.size;
        }
    }
    return reader;
}

std::expected<ZipEntry, ZipError> ZipReader::entry(std::uint64_t index) const {
    zip_stat_t info;
    zip_stat_init(&info);
    if (zip_stat_index(archive_, index, 0, &info) != 0 || (info.valid & ZIP_STAT_NAME) == 0) {
        return std::unexpected(archive_error(zip_strerror(archive_)));
    }
    ZipEntry entry;
    entry.index = index;
    entry.name = info.name;
    entry.size = (info.valid & ZIP_STAT_SIZE) != 0 ? info.size : 0;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    // For entries made on Unix the mode sits in the upper 16 bits: 0x81A40000 gives 0x81A4, octal
    // 100644, a regular file with rw-r--r--. Otherwise the mode stays unset, which is no error.
    if (zip_file_get_external_attributes(archive_, index, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX) {
        entry.unix_mode = static_cast<mode_t>(attributes >> 16);
    }
    return entry;
}

// A failure midway leaves the blocks already written in `fd`, and they stay counted in
// `unpacked_`.
std::expected<void, ZipError> ZipReader::extract(std::uint64_t index, int fd) {
    EntryPtr entry(zip_fopen_index(archive_, index, 0));
    if (!entry) {
        return std::unexpected(archive_error(zip_strerror(archive_)));
    }
    std::array<char, std::size_t{64} * 1024> buffer{};
    for (;;) {
        // The checksum is compared when the entry's end is read: a mismatch
        // fails this read.
        const zip_int64_t got = zip_fread(entry.get(), buffer.data(), buffer.size());
        if (got < 0) {
            return std::unexpected(archive_error(zip_file_strerror(entry.get())));
        }
        if (got == 0) {
            break;
        }
        const auto size = static_cast<std::uint64_t>(got);
        // Checked before the write, so the block that would cross the limit never reaches `fd`.
        if (size > limits_.max_unpacked_bytes - unpacked_) {
            return std::unexpected(too_many_bytes(limits_.max_unpacked_bytes));
        }
        unpacked_ += size;
        if (auto written = platform::write_all(fd, std::string_view(buffer.data(), size)); !written) {
            return std::unexpected(ZipError{ZipError::Kind::file, "", written.error()});
        }
    }
    // release() hands the entry over so that it is closed once, here, where an error code can
    // still be reported.
    if (const int closed = zip_fclose(entry.release()); closed != 0) {
        return std::unexpected(archive_error(error_text_of_code(closed)));
    }
    return {};
}

}  // namespace vellara::archive
