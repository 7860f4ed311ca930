// Unpacking an update package (a ZIP archive) and finding its installer.
#pragma once

#include "archive/zip_reader.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace vellara::updater {

struct UnpackedFile {
    std::filesystem::path path;  // inside the target folder
    bool executable = false;     // the archive marks it executable (Unix mode)
};

// What an update package may unpack to: an installer with its payload, with
// room to spare, and no more.
inline constexpr archive::ZipLimits update_package_limits{
    .max_entries = 10000,
    .max_unpacked_bytes = std::uint64_t{4} * 1024 * 1024 * 1024,
};

// Writes every entry of `archive` into `folder` (which exists), keeping the
// entries' relative paths. Every name must stay inside the folder: an
// absolute name, a ".." segment, a name given twice, or an entry that is
// neither a file nor a folder (a symbolic link, say) refuses the whole
// archive. Files get mode 0755 when the archive marks them executable,
// else 0644. A package beyond `limits` is refused. Error: the reason; what
// was written so far stays for the caller to remove with the folder.
std::expected<std::vector<UnpackedFile>, std::string> unpack_zip(
    const std::filesystem::path& archive, const std::filesystem::path& folder,
    const archive::ZipLimits& limits = update_package_limits);

// The package's one installer: its one executable file, or its only file
// when nothing is marked executable (an archive made without Unix modes).
// Error: no file, or several candidates.
std::expected<std::filesystem::path, std::string> find_installer(const std::vector<UnpackedFile>& files);

}  // namespace vellara::updater
