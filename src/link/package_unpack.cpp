/*
 * Unpacks a ZIP package entry by entry, in archive order, and stops at the first failure. Each
 * stored name is first reduced to a relative path of plain parts, then joined to the target folder
 * and made as a folder or written as a file. Errors of the system and of the archive reader both
 * end up as plain text.
 */
#include "link/package_unpack.hpp"

#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <system_error>
#include <utility>

namespace vellara::link {
namespace {

bool is_drive(std::string_view part) {
    return part.size() == 2 && part[1] == ':' &&
           ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
}

// A file error carries only a system error number, which is turned into text here; the other kinds
// bring their own text.
std::string text_of(const archive::ZipError& error) {
    return error.kind == archive::ZipError::Kind::file ? platform::os_error_text(error.code) : error.text;
}

std::expected<void, std::string> unpack_file(archive::ZipReader& reader, std::uint64_t index,
                                             const std::filesystem::path& target) {
    std::error_code error;
    std::filesystem::create_directories(target.parent_path(), error);
    if (error) {
        return std::unexpected(platform::os_error_text(error.value()));
    }
    // The descriptor is owned from here on, so the early return after a failed extraction still
    // closes it.
    platform::UniqueFd file(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.get() < 0) {
        return std::unexpected(platform::os_error_text(errno));
    }
    if (auto extracted = reader.extract(index, file.get()); !extracted) {
        return std::unexpected(text_of(extracted.error()));
    }
    // Closing can report a write that failed late, so it is done by hand and checked before the
    // entry counts as unpacked.
    if (const int closed = file.close(); closed != 0) {
        return std::unexpected(platform::os_error_text(closed));
    }
    return {};
}

}  // namespace

std::filesystem::path safe_entry_name(std::string_view stored_name) {
    stored_name = stored_name.substr(0, stored_name.find('\0'));
    if (stored_name.size() >= 2 && is_drive(stored_name.substr(0, 2))) {
        stored_name.remove_prefix(2);
    }
    std::filesystem::path name;
    while (!stored_name.empty()) {
        const std::size_t end = stored_name.find_first_of("/\\");
        const std::string_view part = stored_name.substr(0, end);
        // ".." is dropped, not resolved: "a/../b" becomes "a/b". Dropping empty parts also removes
        // a leading "/", which would otherwise make the path absolute and replace the target
        // folder when joined.
        if (!part.empty() && part != "." && part != "..") {
            name /= std::string(part);
        }
        // The last part has no separator after it, so the whole rest is consumed and the loop
        // ends.
        stored_name.remove_prefix(end == std::string_view::npos ? stored_name.size() : end + 1);
    }
    return name;
}

std::expected<void, std::string> unpack_package(const std::filesystem::path& package,
                                                const std::filesystem::path& folder, const archive::ZipLimits& limits,
                                                const std::function<void()>& entry_done) {
    auto reader = archive::ZipReader::open(package, limits);
    if (!reader) {
        return std::unexpected(text_of(reader.error()));
    }
    for (std::uint64_t index = 0; index < reader->entry_count(); ++index) {
        auto entry = reader->entry(index);
        if (!entry) {
            return std::unexpected(text_of(entry.error()));
        }
        const std::filesystem::path target = folder / safe_entry_name(entry->name);
        // The stored name is tested because the cleaned one has lost its trailing "/".
        if (entry->name.ends_with('/')) {
            std::error_code error;
            std::filesystem::create_directories(target, error);
            if (error) {
                return std::unexpected(platform::os_error_text(error.value()));
            }
        } else if (auto unpacked = unpack_file(*reader, index, target); !unpacked) {
            return unpacked;
        }
        // Calling an empty std::function would throw, so the callback is optional only through
        // this test.
        if (entry_done) {
            entry_done();
        }
    }
    return {};
}

}  // namespace vellara::link
