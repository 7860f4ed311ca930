#include "link/package_unpack.hpp"

#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>
#include <array>
#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

namespace vellara::link {
namespace {

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

std::string archive_error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

bool is_drive(std::string_view part) {
    return part.size() == 2 && part[1] == ':' &&
           ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
}

std::expected<void, std::string> write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(platform::os_error_text(errno));
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

std::expected<void, std::string> unpack_file(zip_t* archive, zip_uint64_t index, const std::filesystem::path& target) {
    std::error_code error;
    std::filesystem::create_directories(target.parent_path(), error);
    if (error) {
        return std::unexpected(platform::os_error_text(error.value()));
    }
    Entry entry(zip_fopen_index(archive, index, 0));
    if (!entry) {
        return std::unexpected(std::string(zip_strerror(archive)));
    }
    platform::UniqueFd file(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.get() < 0) {
        return std::unexpected(platform::os_error_text(errno));
    }
    std::array<char, 64 * 1024> buffer{};
    for (;;) {
        // The checksum is compared when the entry's end is read: a mismatch
        // fails this read.
        const zip_int64_t got = zip_fread(entry.get(), buffer.data(), buffer.size());
        if (got < 0) {
            return std::unexpected(std::string(zip_file_strerror(entry.get())));
        }
        if (got == 0) {
            break;
        }
        if (auto written = write_all(file.get(), buffer.data(), static_cast<std::size_t>(got)); !written) {
            return written;
        }
    }
    if (const int closed = zip_fclose(entry.release()); closed != 0) {
        return std::unexpected(archive_error_text(closed));
    }
    if (::close(file.release()) != 0) {
        return std::unexpected(platform::os_error_text(errno));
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
        if (!part.empty() && part != "." && part != "..") {
            name /= std::string(part);
        }
        stored_name.remove_prefix(end == std::string_view::npos ? stored_name.size() : end + 1);
    }
    return name;
}

std::expected<void, std::string> unpack_package(const std::filesystem::path& package,
                                                const std::filesystem::path& folder) {
    platform::UniqueFd file(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        return std::unexpected(platform::os_error_text(errno));
    }
    int open_error = 0;
    Archive archive(zip_fdopen(file.get(), ZIP_RDONLY, &open_error));
    if (!archive) {
        return std::unexpected(archive_error_text(open_error));
    }
    file.release();  // the archive owns the descriptor now

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        const auto entry_index = static_cast<zip_uint64_t>(index);
        zip_stat_t info;
        zip_stat_init(&info);
        if (zip_stat_index(archive.get(), entry_index, 0, &info) != 0 || (info.valid & ZIP_STAT_NAME) == 0) {
            return std::unexpected(std::string(zip_strerror(archive.get())));
        }
        const std::string_view stored(info.name);
        const std::filesystem::path target = folder / safe_entry_name(stored);
        if (stored.ends_with('/')) {
            std::error_code error;
            std::filesystem::create_directories(target, error);
            if (error) {
                return std::unexpected(platform::os_error_text(error.value()));
            }
            continue;
        }
        if (auto unpacked = unpack_file(archive.get(), entry_index, target); !unpacked) {
            return unpacked;
        }
    }
    return {};
}

}  // namespace vellara::link
