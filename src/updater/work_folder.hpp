// The folders an update is prepared in: "vellara-update-XXXXXX" under the
// settings' work root, one per installation.
//
// A folder is locked (an exclusive flock on the folder itself) for as long
// as anyone uses it: the installation preparing it, then the installer,
// which inherits the lock and holds it until it ends. The installer outlives
// the program, so the program cannot remove the folder after it; instead
// every later check or installation removes the folders whose lock is free,
// and the program that the installer starts again does so at once.
#pragma once

#include "platform/unique_fd.hpp"

#include <expected>
#include <filesystem>
#include <string>

namespace vellara::updater {

class WorkFolder {
public:
    // A new, private folder under `root`, locked. Error: the reason.
    static std::expected<WorkFolder, std::string> create(const std::filesystem::path& root);

    WorkFolder(WorkFolder&& other) noexcept;
    WorkFolder& operator=(WorkFolder&&) = delete;
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    // Removes the folder unless it was kept.
    ~WorkFolder();

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    // The descriptor that holds the lock, for the installer to inherit.
    [[nodiscard]] int lock_fd() const { return lock_.get(); }
    // Leaves the folder in place for the installer.
    void keep() { kept_ = true; }

private:
    WorkFolder(std::filesystem::path path, platform::UniqueFd lock) : path_(std::move(path)), lock_(std::move(lock)) {}

    std::filesystem::path path_;
    platform::UniqueFd lock_;
    bool kept_ = false;
};

// Removes the work folders under `root` that belong to this user and that
// nobody holds locked any more. Folders of other users and anything else in
// `root` are left alone; a failure leaves the folder for the next time.
void remove_finished_work_folders(const std::filesystem::path& root);

}  // namespace vellara::updater
