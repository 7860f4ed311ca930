/*
 * Turns a request path into a table key, finds the entry with exactly that key and decompresses it
 * into a fresh string. find_asset ties the steps together: normalize_asset_path first, then the
 * lookup, then decompress_asset, with the type taken from the entry's own path. Nothing is cached
 * or changed between calls, so each hit decompresses again. A malformed path, an unknown key and a
 * damaged entry all end in the same nullopt.
 */
#include "shell/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

namespace vellara::shell {

namespace {

// One row of the type table. Only the path's side is lowered in the comparison, so an extension
// written here with a capital would never match.
struct TypeByExtension {
    std::string_view extension;  // lower case, without the dot
    std::string_view content_type;
};

// Text types carry their charset: the web build writes UTF-8, and a page
// decoded in any other charset shows its Chinese labels garbled.
constexpr std::array content_types{
    TypeByExtension{"html", "text/html; charset=utf-8"},
    TypeByExtension{"htm", "text/html; charset=utf-8"},
    TypeByExtension{"js", "text/javascript; charset=utf-8"},
    TypeByExtension{"mjs", "text/javascript; charset=utf-8"},
    TypeByExtension{"css", "text/css; charset=utf-8"},
    TypeByExtension{"json", "application/json"},
    TypeByExtension{"map", "application/json"},
    TypeByExtension{"txt", "text/plain; charset=utf-8"},
    TypeByExtension{"png", "image/png"},
    TypeByExtension{"jpg", "image/jpeg"},
    TypeByExtension{"jpeg", "image/jpeg"},
    TypeByExtension{"gif", "image/gif"},
    TypeByExtension{"svg", "image/svg+xml"},
    TypeByExtension{"webp", "image/webp"},
    TypeByExtension{"ico", "image/x-icon"},
    TypeByExtension{"woff", "font/woff"},
    TypeByExtension{"woff2", "font/woff2"},
    TypeByExtension{"ttf", "font/ttf"},
    TypeByExtension{"otf", "font/otf"},
    // Streaming compilation of WebAssembly requires exactly this type.
    TypeByExtension{"wasm", "application/wasm"},
};

constexpr std::string_view unknown_content_type = "application/octet-stream";

// Gives 0 to 15 for a hex digit of either case ('b' is 1 + 10 = 11) and -1 for any other
// character, which callers must test before doing arithmetic with it.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Touches ASCII letters only, so the result does not depend on the locale.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::optional<std::string> normalize_asset_path(std::string_view request_path) {
    // Query and fragment are not part of the path; the first of "?" or "#"
    // ends it. Escaped ones ("%3F", "%23") are decoded below and stay.
    request_path = request_path.substr(0, request_path.find_first_of("?#"));

    std::string path;
    path.reserve(request_path.size() + 1);
    // An empty path becomes "/" here, which the last step then turns into the index page.
    if (!request_path.starts_with('/')) {
        path.push_back('/');
    }
    for (std::size_t i = 0; i < request_path.size(); ++i) {
        const char c = request_path[i];
        if (c != '%') {
            path.push_back(c);
            continue;
        }
        // Both digits must lie inside the text: "%2" has size 2, and 0 + 2 >= 2 fails it, while
        // "%20" has size 3 and passes.
        if (i + 2 >= request_path.size()) {
            return std::nullopt;
        }
        const int high = hex_value(request_path[i + 1]);
        const int low = hex_value(request_path[i + 2]);
        if (high < 0 || low < 0 || (high == 0 && low == 0)) {
            return std::nullopt;
        }
        // "%20" gives 2 * 16 + 0 = 32, a space. Each escape is decoded once and its result is not
        // looked at again, so "%2520" becomes "%20" and not a space.
        path.push_back(static_cast<char>(high * 16 + low));
        // Skips the two digits; the loop's own step passes the percent sign.
        i += 2;
    }
    if (path == "/") {
        path = "/index.html";
    }
    return path;
}

std::string_view content_type_for(std::string_view path) {
    // Cut to the last component first, so a dot in a folder name is not taken for an extension:
    // "/v1.2/readme" has none. Without a slash, npos + 1 wraps to 0 and the whole path is the
    // name.
    const auto name = path.substr(path.find_last_of('/') + 1);
    const auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos) {
        return unknown_content_type;
    }
    // The text after the last dot counts: "app.min.js" gives "js". A name ending in a dot gives an
    // empty extension, which matches no row.
    const auto extension = name.substr(dot + 1);
    const auto found = std::ranges::find_if(content_types, [extension](const TypeByExtension& row) {
        return std::ranges::equal(row.extension, extension, [](char a, char b) { return a == ascii_lower(b); });
    });
    return found == content_types.end() ? unknown_content_type : found->content_type;
}

std::expected<std::string, std::string> decompress_asset(const AssetEntry& entry) {
    const auto fail = [&entry](std::string_view why) {
        return std::unexpected("embedded asset \"" + std::string(entry.path) + "\" " + std::string(why));
    };

    // The unique_ptr destroys the decoder on every return below, the failures included.
    const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) {
        return fail("could not be decompressed: out of memory");
    }

    // One spare byte: a stream that decodes to more than `original_size`
    // shows up as output beyond the expected end instead of being cut.
    std::string bytes(entry.original_size + 1, '\0');
    std::size_t available_in = entry.compressed.size();
    const std::uint8_t* next_in = entry.compressed.data();
    std::size_t available_out = bytes.size();
    auto* next_out = reinterpret_cast<std::uint8_t*>(bytes.data());

    // The whole stream is offered in a single call, so a request for more input can only mean that
    // the stream ends early. The call moves the pointers on and lowers both counts, which the
    // checks below rely on.
    const auto result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    const std::size_t produced = bytes.size() - available_out;
    switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            break;
        case BROTLI_DECODER_RESULT_ERROR:
            return fail(std::string("is corrupt: ") +
                        BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
            return fail("is truncated");
        // Reached when the spare byte is used up as well and output is still pending. A stream
        // exactly one byte too long may end in success instead and is caught by the length
        // comparison below.
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            return fail("decompresses to more than its recorded " + std::to_string(entry.original_size) + " bytes");
    }
    // The decoder reports success at the end of its stream even when input remains, so leftovers
    // need a check of their own.
    if (available_in != 0) {
        return fail("has stray bytes after its compressed stream");
    }
    if (produced != entry.original_size) {
        return fail("decompresses to " + std::to_string(produced) + " bytes instead of its recorded " +
                    std::to_string(entry.original_size));
    }
    // Cuts off the spare byte: for a file of 100 bytes the buffer held 101.
    bytes.resize(produced);
    return bytes;
}

std::optional<Asset> find_asset(std::span<const AssetEntry> table, std::string_view request_path) {
    const auto path = normalize_asset_path(request_path);
    if (!path) {
        return std::nullopt;
    }
    // A linear scan: the table holds a few dozen files and every hit costs a
    // decompression, which dwarfs the comparisons.
    const auto entry = std::ranges::find(table, std::string_view(*path), &AssetEntry::path);
    if (entry == table.end()) {
        return std::nullopt;
    }
    auto bytes = decompress_asset(*entry);
    // The reason for the failure is dropped here; a caller that needs the text must call
    // decompress_asset itself.
    if (!bytes) {
        return std::nullopt;
    }
    return Asset{std::move(*bytes), content_type_for(entry->path)};
}

}  // namespace vellara::shell
