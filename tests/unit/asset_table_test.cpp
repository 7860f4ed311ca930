/*
 * Checks the embedded asset table against the web build folder, and the lookup code against small
 * inputs made here. The EmbeddedAssets tests read the build folder afresh and compare it with the
 * table in both directions, so a missing, surplus or altered file fails. They also hold the table
 * to sorted keys and to one stored copy per content. The AssetLookup tests cover path
 * normalisation, content types and damaged entries without needing the real build. Data takes the
 * same path in both groups: a request is turned into a key, the key finds an entry, and the
 * entry's Brotli bytes are unpacked and checked against the recorded size.
 */
#include "shell/asset_table.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using vellara::shell::AssetEntry;
using vellara::shell::content_type_for;
using vellara::shell::decompress_asset;
using vellara::shell::embedded_assets;
using vellara::shell::find_asset;
using vellara::shell::normalize_asset_path;

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on platforms that translate line ends. A file that
// cannot be opened gives an empty string.
std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool is_source_map(std::string_view key) { return key.ends_with(".map"); }

// Every regular file of the web build folder, keyed as the table keys them.
std::map<std::string, std::string> web_dist_files() {
    // If this folder does not exist, the iterator below throws instead of giving an empty map.
    const fs::path root = VELLARA_WEB_DIST;
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            // generic_string uses forward slashes on every platform, so static/js/app.js under the
            // root becomes "/static/js/app.js", the form of the table's keys.
            files["/" + entry.path().lexically_relative(root).generic_string()] = file_bytes(entry.path());
        }
    }
    return files;
}

// The files the table serves: every file of the build but its source maps,
// which stay in the build folder for debugging.
std::map<std::string, std::string> served_web_dist_files() {
    auto files = web_dist_files();
    std::erase_if(files, [](const auto& file) { return is_source_map(file.first); });
    return files;
}

std::vector<std::uint8_t> brotli(std::string_view bytes) {
    // size goes into the encoder as the room in out and comes back as the number of bytes written.
    std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size()) + 64;
    std::vector<std::uint8_t> out(size);
    EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                      reinterpret_cast<const std::uint8_t*>(bytes.data()), &size, out.data()));
    // Without this cut the unused room would follow the stream as stray bytes, which
    // decompress_asset refuses.
    out.resize(size);
    return out;
}

// A small table made in the test, holding the files it is given.
class FixtureTable {
public:
    // Entries refer to the compressed bytes held in copies_, so the table must outlive the span
    // that entries() hands out.
    explicit FixtureTable(std::map<std::string, std::string> files) : files_(std::move(files)) {
        for (const auto& [path, bytes] : files_) {
            copies_.push_back(brotli(bytes));
        }
        std::size_t i = 0;
        // Both loops walk the same map in key order, so copy i belongs to path i, and the entries
        // come out sorted by path like those of the embedded table.
        for (const auto& [path, bytes] : files_) {
            entries_.push_back({path, copies_[i++], bytes.size()});
        }
    }
    std::span<const AssetEntry> entries() const { return entries_; }

private:
    std::map<std::string, std::string> files_;
    std::vector<std::vector<std::uint8_t>> copies_;
    std::vector<AssetEntry> entries_;
};

TEST(EmbeddedAssets, ServesEveryFileOfTheWebBuildByteIdentical) {
    const auto files = served_web_dist_files();
    // With no files the first loop below would pass without having checked anything.
    ASSERT_FALSE(files.empty()) << "no files under " << VELLARA_WEB_DIST;
    for (const auto& [path, bytes] : files) {
        const auto asset = find_asset(embedded_assets(), path);
        ASSERT_TRUE(asset.has_value()) << path << " is not served";
        // Comparing inside EXPECT_TRUE keeps whole file contents out of the failure message, which
        // EXPECT_EQ would print.
        EXPECT_TRUE(asset->bytes == bytes) << path << " is served with other bytes";
        EXPECT_EQ(asset->content_type, content_type_for(path));
    }
    for (const auto& entry : embedded_assets()) {
        EXPECT_TRUE(files.contains(std::string(entry.path))) << entry.path << " is no file of the web build";
    }
    // The two loops alone would miss a path listed twice, since both entries name a file of the
    // build; the count would then be one too high.
    EXPECT_EQ(embedded_assets().size(), files.size());
}

TEST(EmbeddedAssets, LeavesTheSourceMapsOfTheWebBuildOut) {
    for (const auto& entry : embedded_assets()) {
        EXPECT_FALSE(is_source_map(entry.path)) << entry.path << " is embedded";
    }
    // The unfiltered list is used here because served_web_dist_files has already dropped the
    // source maps.
    for (const auto& file : web_dist_files()) {
        if (is_source_map(file.first)) {
            EXPECT_FALSE(find_asset(embedded_assets(), file.first).has_value()) << file.first << " is served";
        }
    }
}

TEST(EmbeddedAssets, KeysAreSortedAndUnique) {
    const auto table = embedded_assets();
    for (std::size_t i = 1; i < table.size(); ++i) {
        // A strict comparison catches equal neighbours as well as wrong order.
        EXPECT_LT(table[i - 1].path, table[i].path);
    }
}

TEST(EmbeddedAssets, IdenticalContentsShareOneStoredCopyAndDistinctOnesDoNot) {
    const auto files = served_web_dist_files();
    std::map<std::string_view, const AssetEntry*> entry_of;
    for (const auto& entry : embedded_assets()) {
        entry_of[entry.path] = &entry;
    }
    // The address of the compressed bytes stands for a stored copy. Two files with equal bytes at
    // two addresses give a set of two in the first map; one address used for two contents gives a
    // set of two in the second.
    std::map<std::string, std::set<const std::uint8_t*>> copies_of_content;
    std::map<const std::uint8_t*, std::set<std::string>> contents_of_copy;
    for (const auto& [path, bytes] : files) {
        const auto found = entry_of.find(path);
        ASSERT_NE(found, entry_of.end()) << path;
        const auto* data = found->second->compressed.data();
        copies_of_content[bytes].insert(data);
        contents_of_copy[data].insert(bytes);
    }
    for (const auto& [bytes, copies] : copies_of_content) {
        EXPECT_EQ(copies.size(), 1U) << "a content of " << bytes.size() << " bytes is stored more than once";
    }
    for (const auto& [data, contents] : contents_of_copy) {
        EXPECT_EQ(contents.size(), 1U) << "one stored copy serves different contents";
    }
}

// Keys hold decoded names, so "/q%3F.txt" shows the order of steps: the query is cut first and the
// escapes are decoded afterwards, giving "/q?.txt". Decoding first would turn %3F into the start
// of a query and leave "/q".
TEST(AssetLookup, NormalisesRequestPaths) {
    const FixtureTable table({
        {"/index.html", "<!doctype html><p>main</p>"},
        {"/splashscreen.html", "<p>splash</p>"},
        {"/static/js/app.1234.js", "console.log(1)"},
        {"/a b.txt", "spaced"},
        {"/q?.txt", "question"},
        {"/图.png", "picture"},
    });
    struct Case {
        std::string_view request;
        std::optional<std::string_view> served;  // the body, nullopt: not found
    };
    // Escapes work with hex digits of either case, but names are matched by case. Steps with ".."
    // are not resolved, even where they would lead to an existing entry, and a broken or cut-off
    // escape finds nothing. A decoded NUL must not end the path early, or "/index.html%00" would
    // be served as "/index.html".
    const Case cases[] = {
        {"/index.html", "<!doctype html><p>main</p>"},
        {"/", "<!doctype html><p>main</p>"},
        {"", "<!doctype html><p>main</p>"},
        {"index.html", "<!doctype html><p>main</p>"},
        {"/?lang=zh", "<!doctype html><p>main</p>"},
        {"/index.html#/modelAndLora", "<!doctype html><p>main</p>"},
        {"/splashscreen.html?x=1#y", "<p>splash</p>"},
        {"/static/js/app.1234.js", "console.log(1)"},
        {"/static/js/app.1234.js?v=2", "console.log(1)"},
        {"/a%20b.txt", "spaced"},
        {"/q%3F.txt", "question"},
        {"/%E5%9B%BE.png", "picture"},
        {"/%e5%9b%be.png", "picture"},
        {"/missing.html", std::nullopt},
        {"/static/js/", std::nullopt},
        {"/static/js/../../index.html", std::nullopt},
        {"/INDEX.HTML", std::nullopt},
        {"/a%2", std::nullopt},
        {"/a%", std::nullopt},
        {"/a%zz.txt", std::nullopt},
        {"/index.html%00", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto asset = find_asset(table.entries(), c.request);
        if (!c.served) {
            EXPECT_FALSE(asset.has_value()) << c.request;
            continue;
        }
        ASSERT_TRUE(asset.has_value()) << c.request;
        EXPECT_EQ(asset->bytes, *c.served) << c.request;
    }
}

TEST(AssetLookup, EmptyTableFindsNothing) {
    EXPECT_FALSE(find_asset({}, "/").has_value());
    // Normalising needs no table: "/" becomes "/index.html" whether or not such an entry exists.
    EXPECT_EQ(normalize_asset_path("/"), "/index.html");
}

TEST(AssetLookup, ContentTypeFollowsTheExtension) {
    // The text after the last dot of the last path segment decides, in either case. So
    // "app.21a3fa60.js.map" counts as a map, while the dot in "/static.v1/LICENSE" belongs to the
    // folder. A name with no extension, or an empty one, falls back to application/octet-stream.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/old.htm", "text/html; charset=utf-8"},
        {"/static/js/app.21a3fa60.js", "text/javascript; charset=utf-8"},
        {"/b841ec1b31ae9099958e.worker.js", "text/javascript; charset=utf-8"},
        {"/module.mjs", "text/javascript; charset=utf-8"},
        {"/static/css/app.167a3651.css", "text/css; charset=utf-8"},
        {"/data.json", "application/json"},
        {"/static/js/app.21a3fa60.js.map", "application/json"},
        {"/readme.txt", "text/plain; charset=utf-8"},
        {"/logo.png", "image/png"},
        {"/LOGO.PNG", "image/png"},
        {"/photo.jpg", "image/jpeg"},
        {"/photo.jpeg", "image/jpeg"},
        {"/anim.gif", "image/gif"},
        {"/icon.svg", "image/svg+xml"},
        {"/pic.webp", "image/webp"},
        {"/favicon.ico", "image/x-icon"},
        {"/static/fonts/element-icons.535877f5.woff", "font/woff"},
        {"/font.woff2", "font/woff2"},
        {"/static/fonts/element-icons.732389de.ttf", "font/ttf"},
        {"/font.otf", "font/otf"},
        {"/module.wasm", "application/wasm"},
        {"/archive.zip", "application/octet-stream"},
        {"/LICENSE", "application/octet-stream"},
        {"/static.v1/LICENSE", "application/octet-stream"},
        {"/trailing.", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) {
        EXPECT_EQ(content_type_for(path), type) << path;
    }
}

TEST(AssetLookup, DamagedEntryFailsWithItsPathAndIsNotServed) {
    const std::string content(4000, 'x');
    // The content is 4000 + 4 = 4004 bytes long, the size a correct entry has to record.
    const auto good = brotli(content + "tail");
    struct Case {
        std::string_view what;
        std::vector<std::uint8_t> compressed;
        std::size_t original_size;
    };
    auto flipped = good;
    flipped[flipped.size() / 2] ^= 0xff;
    flipped[1] ^= 0x5a;
    // Here a complete, valid stream is followed by one more byte, so reaching the end of the
    // stream is not enough; the whole input must have been used.
    auto stray = good;
    stray.push_back(0);
    // Sizes 4003 and 4005 lie one byte to either side of the true 4004, so the recorded size has
    // to match exactly.
    const std::vector<Case> cases = {
        {"garbage", {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 4004},
        {"flipped bytes", flipped, 4004},
        {"truncated", {good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)}, 4004},
        {"empty", {}, 4004},
        {"stray bytes after the stream", stray, 4004},
        {"recorded size too small", good, 4003},
        {"recorded size too large", good, 4005},
        {"recorded size zero", good, 0},
    };
    for (const auto& c : cases) {
        const AssetEntry entry{"/static/js/app.1234.js", c.compressed, c.original_size};
        const auto bytes = decompress_asset(entry);
        ASSERT_FALSE(bytes.has_value()) << c.what;
        EXPECT_NE(bytes.error().find("/static/js/app.1234.js"), std::string::npos) << c.what << ": " << bytes.error();
        // To a caller of find_asset a damaged entry looks like a missing one; the reason is only
        // available from decompress_asset.
        EXPECT_FALSE(find_asset(std::span(&entry, 1), entry.path).has_value()) << c.what;
    }
    // The same bytes with the right size do unpack, so the failures above come from the damage and
    // not from the test's own compression.
    const AssetEntry intact{"/static/js/app.1234.js", good, 4004};
    EXPECT_EQ(decompress_asset(intact).value(), content + "tail");
}

}  // namespace
