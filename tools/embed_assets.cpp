// Build-time tool: turns the web build's output folder into the asset table
// compiled into the program.
//
//   vellara_embed_assets <web build folder> <output folder>
//
// Every file of the folder (recursively) becomes one key: its path inside the
// folder with a leading "/" and "/" separators; source maps (".map") stay in
// the folder for debugging and are left out, since no page asks for them and
// they would be most of the table. Each distinct content is
// compressed once with Brotli (quality 11) and stored once, so two keys with
// the same bytes share one copy. Writes into the output folder:
//   assets.bin        all compressed copies, concatenated
//   assets_blob.s     assembler source placing assets.bin in .rodata (.incbin)
//                     between the symbols vellara_assets_blob_start and _end
//   assets_table.cpp  embedded_assets(): per key, its slice of the blob and the
//                     original size
// The output is deterministic: keys are sorted bytewise and copies are laid
// out in the order of their first key.

#include <brotli/encode.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace fs = std::filesystem;

namespace {

template <class T>
using Result = std::expected<T, std::string>;

struct SourceFile {
    std::string key;  // "/static/js/app.1234.js"
    fs::path path;
};

struct TableRow {
    std::string key;
    std::size_t copy = 0;  // index into the distinct contents
};

struct StoredCopy {
    std::size_t offset = 0;
    std::size_t length = 0;
    std::size_t original_size = 0;
};

std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

bool is_source_map(const fs::path& path) { return path.extension() == ".map"; }

Result<std::vector<SourceFile>> list_files(const fs::path& root) {
    std::error_code error;
    if (!fs::is_directory(root, error)) {
        return std::unexpected("web build folder " + quoted(root) + " does not exist or is not a folder" +
                               (error ? ": " + error.message() : std::string()));
    }
    std::vector<SourceFile> files;
    fs::recursive_directory_iterator it(root, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const bool regular = it->is_regular_file(error);
        if (error) {
            return std::unexpected("cannot read " + quoted(it->path()) + ": " + error.message());
        }
        if (!regular || is_source_map(it->path())) {
            continue;
        }
        files.push_back({"/" + it->path().lexically_relative(root).generic_string(), it->path()});
    }
    if (error) {
        return std::unexpected("cannot read the web build folder " + quoted(root) + ": " + error.message());
    }
    if (files.empty()) {
        // An empty build would ship a program that answers every page with 404.
        return std::unexpected("web build folder " + quoted(root) + " holds no files");
    }
    std::ranges::sort(files, {}, &SourceFile::key);
    return files;
}

Result<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::unexpected("cannot open " + quoted(path) + " for reading");
    }
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        return std::unexpected("cannot read " + quoted(path));
    }
    return bytes;
}

// The smallest window that holds the whole input, so the decoder allocates no
// more than the file needs; Brotli's standard maximum (16 MiB) beyond that.
int window_bits_for(std::size_t size) {
    int bits = BROTLI_MIN_WINDOW_BITS;
    while (bits < BROTLI_MAX_WINDOW_BITS && (std::size_t{1} << bits) - 16 < size) {
        ++bits;
    }
    return bits;
}

Result<std::string> compress(const std::string& bytes) {
    std::size_t capacity = std::max<std::size_t>(BrotliEncoderMaxCompressedSize(bytes.size()), 64);
    std::string out(capacity, '\0');
    const bool done = BrotliEncoderCompress(BROTLI_MAX_QUALITY, window_bits_for(bytes.size()), BROTLI_MODE_GENERIC,
                                            bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                            &capacity, reinterpret_cast<std::uint8_t*>(out.data()));
    if (!done) {
        return std::unexpected("Brotli compression failed");
    }
    out.resize(capacity);
    return out;
}

// Compresses every content on all cores: quality 11 is slow on the larger
// scripts.
Result<std::vector<std::string>> compress_all(const std::vector<const std::string*>& contents,
                                              const std::vector<std::string>& names) {
    std::vector<Result<std::string>> results(contents.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < contents.size(); i = next++) {
            results[i] = compress(*contents[i]);
        }
    };
    {
        const std::size_t count = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, contents.size());
        std::vector<std::jthread> workers;
        for (std::size_t i = 1; i < count; ++i) {
            workers.emplace_back(work);
        }
        work();
    }
    std::vector<std::string> compressed;
    compressed.reserve(results.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (!results[i]) {
            return std::unexpected(results[i].error() + " for " + names[i]);
        }
        compressed.push_back(std::move(*results[i]));
    }
    return compressed;
}

// A C++ string literal for any bytes: printable ASCII as is, the rest as
// three-digit octal escapes (which, unlike hex escapes, never swallow a
// following digit).
std::string cpp_literal(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\' && c != '?') {
            out.push_back(c);
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\%03o", byte);
            out += escape;
        }
    }
    return out + "\"";
}

// A string for the assembler's .incbin, which takes C-like escapes.
std::string asm_literal(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out + "\"";
}

std::string assembler_source(const fs::path& blob, std::size_t blob_size) {
    std::ostringstream out;
    out << "# Generated by vellara_embed_assets. Do not edit.\n"
        << "\t.section .rodata.vellara_assets,\"a\",@progbits\n"
        << "\t.balign 16\n"
        << "\t.globl vellara_assets_blob_start\n"
        << "\t.hidden vellara_assets_blob_start\n"
        << "\t.type vellara_assets_blob_start, @object\n"
        << "\t.size vellara_assets_blob_start, " << blob_size << "\n"
        << "vellara_assets_blob_start:\n"
        << "\t.incbin " << asm_literal(blob.string()) << "\n"
        << "\t.globl vellara_assets_blob_end\n"
        << "\t.hidden vellara_assets_blob_end\n"
        << "vellara_assets_blob_end:\n"
        // Marks the object as not needing an executable stack; without it the
        // linker warns and may make the program's stack executable.
        << "\t.section .note.GNU-stack,\"\",@progbits\n";
    return out.str();
}

std::string table_source(const std::vector<TableRow>& rows, const std::vector<StoredCopy>& copies,
                         std::size_t blob_size) {
    std::ostringstream out;
    out << "// Generated by vellara_embed_assets. Do not edit.\n"
        << "#include \"shell/asset_table.hpp\"\n\n"
        << "#include <array>\n#include <cstdint>\n\n"
        << "extern \"C\" const std::uint8_t vellara_assets_blob_start[" << blob_size << "];\n\n"
        << "namespace vellara::shell {\n\n"
        << "std::span<const AssetEntry> embedded_assets() {\n"
        << "    static constexpr std::array<AssetEntry, " << rows.size() << "> table{{\n";
    for (const auto& row : rows) {
        const auto& copy = copies[row.copy];
        out << "        {" << cpp_literal(row.key) << ", {vellara_assets_blob_start + " << copy.offset << ", "
            << copy.length << "}, " << copy.original_size << "},\n";
    }
    out << "    }};\n"
        << "    return table;\n"
        << "}\n\n"
        << "}  // namespace vellara::shell\n";
    return out.str();
}

Result<void> write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        return std::unexpected("cannot write " + quoted(path));
    }
    return {};
}

Result<void> embed(const fs::path& web_dist, const fs::path& out_dir) {
    auto files = list_files(web_dist);
    if (!files) {
        return std::unexpected(files.error());
    }

    // Distinct contents, in the order of their first key; map nodes keep the
    // strings in place, so the pointers stay valid while the map grows.
    std::unordered_map<std::string, std::size_t> copy_of_content;
    std::vector<const std::string*> contents;
    std::vector<std::string> first_keys;
    std::vector<TableRow> rows;
    for (const auto& file : *files) {
        auto bytes = read_file(file.path);
        if (!bytes) {
            return std::unexpected(bytes.error());
        }
        const auto [slot, added] = copy_of_content.try_emplace(std::move(*bytes), contents.size());
        if (added) {
            contents.push_back(&slot->first);
            first_keys.push_back(file.key);
        }
        rows.push_back({file.key, slot->second});
    }

    auto compressed = compress_all(contents, first_keys);
    if (!compressed) {
        return std::unexpected(compressed.error());
    }

    std::string blob;
    std::vector<StoredCopy> copies;
    for (std::size_t i = 0; i < compressed->size(); ++i) {
        copies.push_back({blob.size(), (*compressed)[i].size(), contents[i]->size()});
        blob += (*compressed)[i];
    }

    std::error_code error;
    fs::create_directories(out_dir, error);
    if (error) {
        return std::unexpected("cannot create the output folder " + quoted(out_dir) + ": " + error.message());
    }
    const fs::path blob_path = fs::absolute(out_dir / "assets.bin");
    for (auto written :
         {write_file(blob_path, blob), write_file(out_dir / "assets_blob.s", assembler_source(blob_path, blob.size())),
          write_file(out_dir / "assets_table.cpp", table_source(rows, copies, blob.size()))}) {
        if (!written) {
            return written;
        }
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <web build folder> <output folder>\n", argc > 0 ? argv[0] : "embed_assets");
        return 2;
    }
    try {
        if (auto done = embed(argv[1], argv[2]); !done) {
            std::fprintf(stderr, "vellara_embed_assets: %s\n", done.error().c_str());
            return 1;
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "vellara_embed_assets: %s\n", failure.what());
        return 1;
    }
    return 0;
}
