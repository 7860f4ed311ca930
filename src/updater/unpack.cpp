/*
 * Turns a ZIP archive into files on disk and picks the one to run. unpack_zip walks the entries in
 * archive order; each name passes safe_relative_path and each mode passes entry_kind before
 * anything is written for that entry, and write_entry then creates the file. The first entry that
 * fails ends the work, with the files of earlier entries still on disk. The returned list holds
 * files but no folders, and find_installer chooses from that list without looking at the disk
 * again.
 */
#include "updater/unpack.hpp"

#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <cerrno>
#include <string_view>

namespace vellara::updater {
namespace {

enum class EntryKind { file, folder, other };

// The entry's relative path, or why the name would leave the folder.
std::expected<std::filesystem::path, std::string> safe_relative_path(std::string_view name) {
    const auto refuse = [name] {
        return std::unexpected("the update package holds an entry outside its folder: \"" + std::string(name) + "\"");
    };
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos) {
        return refuse();
    }
    // The path is rebuilt segment by segment, so "a/./b//c" becomes "a/b/c", while "a/../b" is
    // refused even though it would end inside the folder.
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
    // A name such as "./" leaves no segment. Its target would be the unpack folder itself, so it
    // is refused too.
    if (relative.empty()) {
        return refuse();
    }
    return relative;
}

// What the entry is, by its name and the Unix mode the archive records.
EntryKind entry_kind(const archive::ZipEntry& entry) {
    // An entry without a recorded mode gives 0 here, so only a trailing slash can mark it as a
    // folder; otherwise it counts as a file. A type such as S_IFLNK, on a name without that slash,
    // gives other.
    const mode_t type = entry.unix_mode.value_or(0) & S_IFMT;
    if (entry.name.ends_with('/') || type == S_IFDIR) {
        return EntryKind::folder;
    }
    if (type == 0 || type == S_IFREG) {
        return EntryKind::file;
    }
    return EntryKind::other;
}

// Kind file is reported as a failure to write the target, with the system's text for its code. The
// archive kind leaves the switch for the message below it.
std::string read_failure(const std::filesystem::path& target, const archive::ZipError& error) {
    switch (error.kind) {
        case archive::ZipError::Kind::file:
            return "cannot write " + target.string() + ": " + platform::os_error_text(error.code);
        case archive::ZipError::Kind::limit:
            return "the update package is refused: " + error.text;
        case archive::ZipError::Kind::archive:
            break;
    }
    return "cannot read " + target.filename().string() + " from the update package: " + error.text;
}

// Extraction goes to an open descriptor, so the mode is set on the very file just written. With a
// umask of 077, open turns 0755 into 0700 and fchmod brings back 0755. A failure after the open
// leaves the file in place, perhaps incomplete.
std::expected<void, std::string> write_entry(archive::ZipReader& reader, std::uint64_t index,
                                             const std::filesystem::path& target, bool executable) {
    // O_EXCL: a second entry of the same name never replaces the first.
    const platform::UniqueFd out(
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, executable ? 0755 : 0644));
    if (out.get() < 0) {
        if (errno == EEXIST) {
            return std::unexpected("the update package holds two entries named \"" + target.string() + "\"");
        }
        return std::unexpected("cannot write " + target.string() + ": " + platform::os_error_text(errno));
    }
    if (auto extracted = reader.extract(index, out.get()); !extracted) {
        return std::unexpected(read_failure(target, extracted.error()));
    }
    // The umask may have taken bits the installer needs.
    if (::fchmod(out.get(), executable ? 0755 : 0644) != 0) {
        return std::unexpected("cannot write " + target.string() + ": " + platform::os_error_text(errno));
    }
    return {};
}

// Here an error of kind file concerns the archive itself, so, unlike in read_failure, it is worded
// as a reading problem.
std::string open_failure(const archive::ZipError& error) {
    switch (error.kind) {
        case archive::ZipError::Kind::file:
            return "the update package is not a readable ZIP archive: " + platform::os_error_text(error.code);
        case archive::ZipError::Kind::limit:
            return "the update package is refused: " + error.text;
        case archive::ZipError::Kind::archive:
            break;
    }
    return "the update package is not a readable ZIP archive: " + error.text;
}

}  // namespace

std::expected<std::vector<UnpackedFile>, std::string> unpack_zip(const std::filesystem::path& archive_path,
                                                                 const std::filesystem::path& folder,
                                                                 const archive::ZipLimits& limits) {
    auto reader = archive::ZipReader::open(archive_path, limits);
    if (!reader) {
        return std::unexpected(open_failure(reader.error()));
    }
    std::vector<UnpackedFile> files;
    for (std::uint64_t index = 0; index < reader->entry_count(); ++index) {
        const auto entry = reader->entry(index);
        if (!entry) {
            return std::unexpected("cannot read the update package's entry names: " + entry.error().text);
        }
        auto relative = safe_relative_path(entry->name);
        if (!relative) {
            return std::unexpected(relative.error());
        }
        const EntryKind kind = entry_kind(*entry);
        // The relative path never starts with a slash; an absolute one would make operator/ drop
        // the folder.
        const auto target = folder / *relative;
        std::error_code fault;
        if (kind == EntryKind::other) {
            return std::unexpected("the update package holds an entry that is neither a file nor a folder: \"" +
                                   entry->name + "\"");
        }
        if (kind == EntryKind::folder) {
            // An existing folder is no error here, so a folder entry may come after its own files
            // or appear twice.
            std::filesystem::create_directories(target, fault);
            if (fault) {
                return std::unexpected("cannot create " + target.string() + ": " + fault.message());
            }
            continue;
        }
        // An archive need not list a folder before the files in it, or at all, so the parent is
        // made for each file.
        std::filesystem::create_directories(target.parent_path(), fault);
        if (fault) {
            return std::unexpected("cannot create " + target.parent_path().string() + ": " + fault.message());
        }
        // The owner's execute bit decides: 0755 gives true, 0644 false, and an entry with no
        // recorded mode false.
        const bool executable = (entry->unix_mode.value_or(0) & S_IXUSR) != 0;
        if (auto written = write_entry(*reader, index, target, executable); !written) {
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
    // With no execute bits a lone file is still unambiguous: "setup" alone is taken, but "setup"
    // and "readme" together reach the error below.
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
