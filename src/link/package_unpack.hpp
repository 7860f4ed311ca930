// Unpacking the extension package (a ZIP archive with stored, deflated or
// bzip2 entries) into a folder, without letting any entry land outside it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vellara::link {

// The relative path an entry is unpacked to: its stored name cut at the
// first NUL, split at "/" and "\", and of its parts only the plain names
// kept (a leading drive such as "C:", empty parts, "." and ".." are
// dropped). "../evil.txt" gives "evil.txt", "C:\x\y.js" gives "x/y.js".
std::filesystem::path safe_entry_name(std::string_view stored_name);

// Unpacks every entry in the archive's order: a name ending in "/" is a
// folder, anything else a file (its folders created as needed, an existing
// file of that name emptied first). The folder itself is only created when
// an entry needs it, so an archive without entries creates nothing.
// Errors: the system's error text (opening the package, file steps) or the
// archive reader's (a damaged archive or entry, an unsupported method, an
// encrypted entry, a checksum mismatch). Entries unpacked before the failure
// stay.
std::expected<void, std::string> unpack_package(const std::filesystem::path& package,
                                                const std::filesystem::path& folder);

}  // namespace vellara::link
