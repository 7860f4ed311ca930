/*
 * Makes locked temporary folders and clears away those no longer in use. The flock on the folder
 * is what both sides share: create takes it on a new folder, and remove_finished_work_folders
 * deletes only folders on which it gets the same lock without waiting. A WorkFolder removes its
 * folder when destroyed unless keep was called; after that, removal is left to a later clean-up.
 */
#include "updater/work_folder.hpp"

#include "platform/os_error.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

namespace vellara::updater {
namespace {

constexpr std::string_view folder_prefix = "vellara-update-";

// O_DIRECTORY and O_NOFOLLOW make a plain file or a symbolic link with a matching name fail to
// open, so the clean-up passes over it.
platform::UniqueFd open_folder(const std::filesystem::path& folder) {
    return platform::UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

std::expected<WorkFolder, std::string> WorkFolder::create(const std::filesystem::path& root) {
    int code = 0;
    std::string pattern;
    // A clean-up running at the same moment may take a new folder's lock
    // before we do (and remove it): then make another one.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // mkdtemp writes the chosen name over the X's, so each attempt needs a fresh pattern.
        pattern = (root / (std::string(folder_prefix) + "XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            return std::unexpected("cannot create a folder for the update in " + root.string() + ": " +
                                   platform::os_error_text(errno));
        }
        platform::UniqueFd lock = open_folder(pattern);
        if (lock.get() >= 0 && ::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
            return WorkFolder(std::filesystem::path(pattern), std::move(lock));
        }
        code = errno;
    }
    return std::unexpected("cannot lock the update folder " + pattern + ": " + platform::os_error_text(code));
}

// The moved-from object counts as kept, so its destructor does not delete the folder that now
// belongs to the new one.
WorkFolder::WorkFolder(WorkFolder&& other) noexcept
    : path_(std::move(other.path_)), lock_(std::move(other.lock_)), kept_(std::exchange(other.kept_, true)) {}

WorkFolder::~WorkFolder() {
    if (!kept_ && !path_.empty()) {
        // lock_ is destroyed after this body, so the folder is still locked while it is being
        // removed.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

void remove_finished_work_folders(const std::filesystem::path& root) {
    if (root.empty()) {
        return;
    }
    std::error_code error;
    // Names are gathered first, so nothing is deleted from root while it is being iterated.
    std::vector<std::filesystem::path> candidates;
    for (std::filesystem::directory_iterator entries(root, error);
         !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (entries->path().filename().string().starts_with(folder_prefix)) {
            candidates.push_back(entries->path());
        }
    }
    for (const auto& folder : candidates) {
        const platform::UniqueFd fd = open_folder(folder);
        struct stat info {};
        if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || info.st_uid != ::geteuid()) {
            continue;
        }
        // The lock is held until the folder is gone, so no installation can
        // take it up meanwhile.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        std::filesystem::remove_all(folder, error);
    }
}

}  // namespace vellara::updater
