// A file written under a temporary name in the folder of its final place and
// published by a rename once it is complete, so that no reader ever sees it
// half written and a failed write leaves nothing behind.
//
// The file is held under its writer's lock (platform/writer_lock.hpp) for as
// long as this object lives, published or not: a writer that is killed
// leaves its partial file unlocked, and the next sweep of that folder
// (`remove_abandoned_temp_files`) removes it, while the files of writers that
// still run stay.
#pragma once

#include "platform/unique_fd.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vellara::http {

// The stem of the temporary files that downloads stream into.
inline constexpr std::string_view download_stem = "download";

// Length and letters of the random part of a temporary file's name.
inline constexpr std::size_t temp_name_random_length = 10;
inline constexpr std::string_view temp_name_letters = "abcdefghijklmnopqrstuvwxyz0123456789";

// True when `name` is a temporary file's name for `stem` as `TempFile`
// makes it: ".<stem>-", ten letters a-z or digits, ".part"; nothing else
// (".download-foo.part" is no such name).
bool is_temp_file_name(std::string_view name, std::string_view stem);

// Removes from `folder` the temporary files of `stem` whose writer is gone
// (see platform/leftover_sweep.hpp); gives their names.
std::vector<std::string> remove_abandoned_temp_files(const std::filesystem::path& folder, std::string_view stem);

class TempFile {
public:
    // Creates "<folder>/.<stem>-<random>.part", new and empty, with the usual
    // permissions (0666 less the umask), and holds it. Error: the system's
    // error text.
    static std::expected<TempFile, std::string> create(const std::filesystem::path& folder, std::string_view stem);

    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    // Removes the file unless it was published, and lets go of its lock.
    ~TempFile();

    // Appends the bytes. Error: the system's error text.
    std::expected<void, std::string> write(std::string_view bytes);
    // Flushes the file to disk and closes it; called by the publishers.
    std::expected<void, std::string> finish();

    // Renames the file to `target` (in the same folder), replacing a file
    // of that name. The file stays held under its new name while this
    // object lives.
    std::expected<void, std::string> publish_replacing(const std::filesystem::path& target);
    // Renames the file to `target` only when no entry of that name exists:
    // false (and the file stays unpublished) when the name is taken. The
    // name is claimed by creating it exclusively before the rename, so a
    // file that appears meanwhile is never replaced. Held as above.
    std::expected<bool, std::string> publish_new(const std::filesystem::path& target);

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::uintmax_t size() const { return size_; }

private:
    TempFile(std::filesystem::path path, int fd, platform::UniqueFd lock)
        : path_(std::move(path)), fd_(fd), lock_(std::move(lock)) {}
    void discard();

    std::filesystem::path path_;
    int fd_ = -1;
    // A second descriptor of the same open file, which keeps the writer's
    // lock after `finish` has closed `fd_`, until the rename is done and
    // this object ends.
    platform::UniqueFd lock_;
    std::uintmax_t size_ = 0;
    bool published_ = false;
};

}  // namespace vellara::http
