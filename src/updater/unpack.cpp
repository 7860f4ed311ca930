#include "updater/unpack.hpp"

#include "platform/os_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <cerrno>
#include <memory>
#include <string_view>

namespace vellara::updater {
namespace {

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveCloser>;
using EntryPtr = std::unique_ptr<zip_file_t, EntryCloser>;

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

enum class EntryKind { file, folder, other };

std::string archive_error(zip_t* archive) { return zip_error_strerror(zip_get_error(archive)); }

// The entry's relative path, or why the name would leave the folder.
std::expected<std::filesystem::path, std::string> safe_relative_path(std::string_view name) {
    const auto refuse = [name] {
        return std::unexpected("the update package holds an entry outside its folder: \"" + std::string(name) + "\"");
    };
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos) {
        return refuse();
    }
    std::filesystem::path relative;
    std::string_view rest = name;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        if (segment == "..") {
            return refuse();
        }
        if (!segment.empty() && segment != ".") {
            relative /= std::string(segment);
        }
        if (slash == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(slash + 1);
    }
    if (relative.empty()) {
        return refuse();
    }
    return relative;
}

// What the entry is, and its Unix mode when the archive records one.
std::pair<EntryKind, mode_t> entry_kind(zip_t* archive, zip_uint64_t index, std::string_view name) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    mode_t mode = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX) {
        mode = static_cast<mode_t>(attributes >> 16);
    }
    const mode_t type = mode & S_IFMT;
    if (name.ends_with('/') || type == S_IFDIR) {
        return {EntryKind::folder, mode};
    }
    if (type == 0 || type == S_IFREG) {
        return {EntryKind::file, mode};
    }
    return {EntryKind::other, mode};
}

std::expected<void, std::string> write_entry(zip_t* archive, zip_uint64_t index, const std::filesystem::path& target,
                                             bool executable) {
    EntryPtr entry(zip_fopen_index(archive, index, 0));
    if (!entry) {
        return std::unexpected("cannot read " + target.filename().string() +
                               " from the update package: " + archive_error(archive));
    }
    // O_EXCL: a second entry of the same name never replaces the first.
    Descriptor out{
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, executable ? 0755 : 0644)};
    if (out.fd < 0) {
        if (errno == EEXIST) {
            return std::unexpected("the update package holds two entries named \"" + target.string() + "\"");
        }
        return std::unexpected("cannot write " + target.string() + ": " + platform::os_error_text(errno));
    }
    char buffer[65536];
    for (;;) {
        const zip_int64_t got = zip_fread(entry.get(), buffer, sizeof buffer);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            return std::unexpected("cannot read " + target.filename().string() +
                                   " from the update package: " + zip_file_strerror(entry.get()));
        }
        for (zip_int64_t written = 0; written < got;) {
            const ssize_t put = ::write(out.fd, buffer + written, static_cast<std::size_t>(got - written));
            if (put < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return std::unexpected("cannot write " + target.string() + ": " + platform::os_error_text(errno));
            }
            written += put;
        }
    }
    // The umask may have taken bits the installer needs.
    if (::fchmod(out.fd, executable ? 0755 : 0644) != 0) {
        return std::unexpected("cannot write " + target.string() + ": " + platform::os_error_text(errno));
    }
    return {};
}

}  // namespace

std::expected<std::vector<UnpackedFile>, std::string> unpack_zip(const std::filesystem::path& archive_path,
                                                                 const std::filesystem::path& folder) {
    int code = 0;
    ArchivePtr archive(zip_open(archive_path.c_str(), ZIP_RDONLY, &code));
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string text = "the update package is not a readable ZIP archive: ";
        text += zip_error_strerror(&error);
        zip_error_fini(&error);
        return std::unexpected(text);
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    std::vector<UnpackedFile> files;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* raw_name = zip_get_name(archive.get(), index, ZIP_FL_ENC_GUESS);
        if (raw_name == nullptr) {
            return std::unexpected("cannot read the update package's entry names: " + archive_error(archive.get()));
        }
        const std::string_view name(raw_name);
        auto relative = safe_relative_path(name);
        if (!relative) {
            return std::unexpected(relative.error());
        }
        const auto [kind, mode] = entry_kind(archive.get(), index, name);
        const auto target = folder / *relative;
        std::error_code fault;
        if (kind == EntryKind::other) {
            return std::unexpected("the update package holds an entry that is neither a file nor a folder: \"" +
                                   std::string(name) + "\"");
        }
        if (kind == EntryKind::folder) {
            std::filesystem::create_directories(target, fault);
            if (fault) {
                return std::unexpected("cannot create " + target.string() + ": " + fault.message());
            }
            continue;
        }
        std::filesystem::create_directories(target.parent_path(), fault);
        if (fault) {
            return std::unexpected("cannot create " + target.parent_path().string() + ": " + fault.message());
        }
        const bool executable = (mode & S_IXUSR) != 0;
        if (auto written = write_entry(archive.get(), index, target, executable); !written) {
            return std::unexpected(written.error());
        }
        files.push_back({target, executable});
    }
    return files;
}

std::expected<std::filesystem::path, std::string> find_installer(const std::vector<UnpackedFile>& files) {
    if (files.empty()) {
        return std::unexpected(std::string("the update package holds no installer"));
    }
    std::vector<const UnpackedFile*> executables;
    for (const auto& file : files) {
        if (file.executable) {
            executables.push_back(&file);
        }
    }
    if (executables.size() == 1) {
        return executables.front()->path;
    }
    if (executables.empty() && files.size() == 1) {
        return files.front().path;
    }
    if (executables.empty()) {
        return std::unexpected(std::string("the update package holds no installer: none of its files is executable"));
    }
    std::string names;
    for (const auto* file : executables) {
        names += names.empty() ? "" : ", ";
        names += file->path.filename().string();
    }
    return std::unexpected("the update package holds more than one installer: " + names);
}

}  // namespace vellara::updater
