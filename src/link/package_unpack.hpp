// Unpacking the extension package (a ZIP archive with stored, deflated or
// bzip2 entries) into a folder, without letting any entry land outside it.
#pragma once

#include "archive/zip_reader.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vellara::link {

// The relative path an entry is unpacked to: its stored name cut at the
// first NUL, split at "/" and "\", and of its parts only the plain names
// kept (a leading drive such as "C:", empty parts, "." and ".." are
// dropped). "../evil.txt" gives "evil.txt", "C:\x\y.js" gives "x/y.js".
std::filesystem::path safe_entry_name(std::string_view stored_name);

// What an extension package may unpack to: far more than an extension
// needs, far less than fills a disk.
inline constexpr archive::ZipLimits extension_package_limits{
    .max_entries = 10000,
    .max_unpacked_bytes = std::uint64_t{512} * 1024 * 1024,
};

// Unpacks every entry in the archive's order: a name ending in "/" is a
// folder, anything else a file (its folders created as needed, an existing
// file of that name emptied first). The folder itself is only created when
// an entry needs it, so an archive without entries creates nothing.
// Errors: the system's error text (opening the package, file steps), the
// archive reader's (a damaged archive or entry, an unsupported method, an
// encrypted entry, a checksum mismatch) or the refusal of a package beyond
// `limits`. Entries unpacked before the failure stay. `entry_done`, when
// given, is called after each entry.
std::expected<void, std::string> unpack_package(const std::filesystem::path& package,
                                                const std::filesystem::path& folder,
                                                const archive::ZipLimits& limits = extension_package_limits,
                                                const std::function<void()>& entry_done = {});

}  // namespace vellara::link
