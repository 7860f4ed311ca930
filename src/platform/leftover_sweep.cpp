#include "platform/leftover_sweep.hpp"

#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <system_error>

namespace vellara::platform {
namespace {

const OwnName* described_by(std::span<const OwnName> names, std::string_view name) {
    const auto found = std::ranges::find_if(names, [name](const OwnName& own) { return own.matches(name); });
    return found == names.end() ? nullptr : &*found;
}

// Removes `path` when it is an abandoned entry of `kind`; true when it did.
bool remove_if_abandoned(const std::filesystem::path& path, EntryKind kind) {
    // No link is followed, and a file is opened without waiting (a pipe
    // of that name would otherwise wait for a writer) and never written.
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (kind == EntryKind::folder ? O_DIRECTORY : 0);
    const UniqueFd entry(::open(path.c_str(), flags));
    if (entry.get() < 0) {
        return false;
    }
    struct stat opened {};
    if (::fstat(entry.get(), &opened) != 0 || opened.st_uid != ::geteuid()) {
        return false;
    }
    if (kind == EntryKind::file ? !S_ISREG(opened.st_mode) : !S_ISDIR(opened.st_mode)) {
        return false;
    }
    if (::flock(entry.get(), LOCK_EX | LOCK_NB) != 0) {
        return false;  // a live writer holds it (or the file system has no locks: then nothing is known)
    }
    // The name must still be the entry that was locked: a writer may have
    // published or removed it and a new entry taken the name meanwhile.
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
        return false;
    }
    std::error_code error;
    if (kind == EntryKind::folder) {
        // remove_all removes links inside, never what they point to.
        std::filesystem::remove_all(path, error);
        return !error;
    }
    return ::unlink(path.c_str()) == 0;
}

}  // namespace

bool is_generated_name(std::string_view name, std::string_view prefix, std::size_t length, std::string_view letters,
                       std::string_view suffix) {
    if (name.size() != prefix.size() + length + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
        return false;
    }
    const std::string_view random = name.substr(prefix.size(), length);
    return std::ranges::all_of(random,
                               [letters](char letter) { return letters.find(letter) != std::string_view::npos; });
}

std::vector<std::string> remove_abandoned(const std::filesystem::path& folder, std::span<const OwnName> names) {
    std::vector<std::string> removed;
    std::error_code error;
    std::vector<std::pair<std::filesystem::path, EntryKind>> candidates;
    for (std::filesystem::directory_iterator entries(folder, error);
         !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        if (const OwnName* own = described_by(names, name)) {
            candidates.emplace_back(entries->path(), own->kind);
        }
    }
    for (const auto& [path, kind] : candidates) {
        if (remove_if_abandoned(path, kind)) {
            removed.push_back(path.filename().string());
        }
    }
    return removed;
}

}  // namespace vellara::platform
