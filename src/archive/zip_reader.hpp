// Reading ZIP archives with libzip: the one reader behind both unpackers
// (the editor extension's package and the update package). It knows entries,
// their bytes and the bounds on what an archive may unpack to; where an
// entry lands and under what name is each unpacker's own policy.
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

struct zip;

namespace vellara::archive {

// What one archive may hold. A package that exceeds them is refused before
// anything of it is written (by the sizes its directory declares) and
// while it is written (by the bytes that really come), so a small archive
// cannot fill the disk.
struct ZipLimits {
    std::uint64_t max_entries = 0;
    std::uint64_t max_unpacked_bytes = 0;
};

struct ZipEntry {
    std::uint64_t index = 0;
    std::string name;                 // as stored (a name ending in "/" is a folder)
    std::uint64_t size = 0;           // the unpacked size the archive declares
    std::optional<mode_t> unix_mode;  // when the archive records Unix attributes
};

struct ZipError {
    enum class Kind {
        archive,  // the archive reader's text: damaged, unsupported, encrypted, checksum
        file,     // the system's error number while writing
        limit,    // more than `ZipLimits` allows
    };
    Kind kind = Kind::archive;
    std::string text;  // the reader's text, or the limit's; empty for `file`
    int code = 0;      // errno for `file`
};

class ZipReader {
public:
    // Opens the archive for reading and checks its entry count and declared
    // size against the limits. Errors: `file` when the file cannot be
    // opened, `archive` when it is no readable archive, `limit`.
    static std::expected<ZipReader, ZipError> open(const std::filesystem::path& path, const ZipLimits& limits);

    ZipReader(ZipReader&& other) noexcept;
    ZipReader& operator=(ZipReader&& other) noexcept;
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;
    ~ZipReader();

    [[nodiscard]] std::uint64_t entry_count() const { return count_; }

    // The entry's name and attributes. Error: `archive`.
    [[nodiscard]] std::expected<ZipEntry, ZipError> entry(std::uint64_t index) const;

    // Writes the entry's unpacked bytes to `fd`. Every byte counts against
    // the limit on unpacked bytes across all entries of this reader, so an
    // entry that unpacks to more than it declared is cut off too. Errors:
    // `archive` (a damaged entry, an unsupported method, an encrypted entry,
    // a checksum mismatch: these surface while reading), `file`, `limit`.
    std::expected<void, ZipError> extract(std::uint64_t index, int fd);

private:
    ZipReader(zip* archive, std::uint64_t count, ZipLimits limits);

    zip* archive_ = nullptr;
    std::uint64_t count_ = 0;
    ZipLimits limits_;
    std::uint64_t unpacked_ = 0;
};

}  // namespace vellara::archive
