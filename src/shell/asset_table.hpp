// The web interface compiled into the executable: a read-only table from a
// request path ("/index.html", "/static/js/app.1234.js") to the file's bytes,
// Brotli-compressed at build time. Files with identical bytes share one
// stored copy. The shell serves its app origin from this table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vellara::shell {

// One file of the web build. `compressed` is one complete Brotli stream;
// `original_size` is the length of the file it decompresses to.
struct AssetEntry {
    std::string_view path;  // "/" followed by the path inside the build folder
    std::span<const std::uint8_t> compressed;
    std::size_t original_size = 0;
};

struct Asset {
    std::string bytes;              // the file's content, decompressed
    std::string_view content_type;  // static text, e.g. "text/html; charset=utf-8"
};

// The table generated from the web build and linked into the program
// (library `vellara_assets`). Sorted by path; keys are unique.
std::span<const AssetEntry> embedded_assets();

// The table key for the path of a request address: the query ("?...") and
// fragment ("#...") are dropped, "" and "/" mean "/index.html", a missing
// leading "/" is added ("index.html" as a window's page setting), and
// percent escapes are decoded ("%20" -> " ") so a file whose name holds
// characters that browsers escape is still found. A malformed escape ("%",
// "%2", "%zz") or one that decodes to a NUL byte yields nullopt: no key can
// match it. Nothing else is rewritten (no "." or ".." resolution): browsers
// resolve those before sending, and only exact keys are ever served.
std::optional<std::string> normalize_asset_path(std::string_view request_path);

// The content type for a path, chosen by its extension (case-insensitive);
// "application/octet-stream" for an unknown or missing extension.
std::string_view content_type_for(std::string_view path);

// Decompresses one entry. Fails with a text naming the path when the stream
// is corrupt, truncated, followed by stray bytes or of another length than
// `original_size`.
std::expected<std::string, std::string> decompress_asset(const AssetEntry& entry);

// Looks a request path up (normalised as above) and returns its content and
// type. nullopt when the path is not in the table (the shell answers 404) and
// also when the entry fails to decompress: a damaged entry is never served.
std::optional<Asset> find_asset(std::span<const AssetEntry> table, std::string_view request_path);

}  // namespace vellara::shell
