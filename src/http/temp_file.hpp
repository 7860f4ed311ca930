// A file written under a temporary name in the folder of its final place and
// published by a rename once it is complete, so that no reader ever sees it
// half written and a failed or abandoned write leaves nothing behind.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vellara::http {

class TempFile {
public:
    // Creates "<folder>/.<stem>-<random>.part", new and empty, with the usual
    // permissions (0666 less the umask). Error: the system's error text.
    static std::expected<TempFile, std::string> create(const std::filesystem::path& folder, std::string_view stem);

    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    // Removes the file unless it was published.
    ~TempFile();

    // Appends the bytes. Error: the system's error text.
    std::expected<void, std::string> write(std::string_view bytes);
    // Flushes the file to disk and closes it; called by the publishers.
    std::expected<void, std::string> finish();

    // Renames the file to `target` (in the same folder), replacing a file
    // of that name.
    std::expected<void, std::string> publish_replacing(const std::filesystem::path& target);
    // Renames the file to `target` only when no entry of that name exists:
    // false (and the file stays unpublished) when the name is taken. The
    // name is claimed by creating it exclusively before the rename, so a
    // file that appears meanwhile is never replaced.
    std::expected<bool, std::string> publish_new(const std::filesystem::path& target);

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::uintmax_t size() const { return size_; }

private:
    TempFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    void discard();

    std::filesystem::path path_;
    int fd_ = -1;
    std::uintmax_t size_ = 0;
    bool published_ = false;
};

}  // namespace vellara::http
