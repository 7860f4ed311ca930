/*
 * Finds the running executable's folder and writes paths as quoted text for printing.
 * quoted_literal walks the bytes one UTF-8 sequence at a time and decodes each valid one, and the
 * resulting code point decides whether it is escaped or copied. exe_dir prints the full path in
 * this form before it returns the parent folder.
 */
#include "link/exe_dir.hpp"

#include "json/utf8.hpp"
#include "link/console.hpp"
#include "platform/folders.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>

namespace vellara::link {
namespace {

// Needs exactly one valid sequence, which the caller has checked with utf8_step. The masks strip
// the length and continuation bits: c3 a9 gives (0x03 << 6) | 0x29, which is 0xe9.
std::uint32_t decode(std::string_view sequence) {
    const auto byte = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(sequence[i]));
    };
    switch (sequence.size()) {
        case 1:
            return byte(0);
        case 2:
            return ((byte(0) & 0x1f) << 6) | (byte(1) & 0x3f);
        case 3:
            return ((byte(0) & 0x0f) << 12) | ((byte(1) & 0x3f) << 6) | (byte(2) & 0x3f);
        default:
            return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3f) << 12) | ((byte(2) & 0x3f) << 6) | (byte(3) & 0x3f);
    }
}

// Control characters, and the invisible format characters that would make a
// printed path look like another one (zero-width and direction marks).
bool printable(std::uint32_t cp) {
    if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || cp == 0xad) {
        return false;
    }
    if ((cp >= 0x200b && cp <= 0x200f) || (cp >= 0x2028 && cp <= 0x202e) || (cp >= 0x2060 && cp <= 0x206f)) {
        return false;
    }
    return cp != 0xfeff;
}

// The value in lower-case hexadecimal, at least `width` digits.
std::string hex_digits(std::uint32_t value, std::size_t width) {
    // Eight hexadecimal digits hold any 32-bit value, so to_chars cannot run out of room.
    std::array<char, 8> digits{};
    const auto written = std::to_chars(digits.begin(), digits.end(), value, 16);
    std::string text(digits.data(), written.ptr);
    if (text.size() < width) {
        text.insert(0, width - text.size(), '0');
    }
    return text;
}

}  // namespace

std::string quoted_literal(std::string_view path) {
    std::string out = "\"";
    for (std::size_t at = 0; at < path.size();) {
        const json::Utf8Step step = json::utf8_step(path, at);
        if (step.status != json::Utf8Status::valid) {
            // Only one byte is escaped and skipped, so a valid sequence right after a broken one
            // is still read whole.
            out += "\\x" + hex_digits(static_cast<unsigned char>(path[at]), 2);
            at += 1;
            continue;
        }
        const std::string_view sequence = path.substr(at, step.length);
        const std::uint32_t cp = decode(sequence);
        if (cp == '\\' || cp == '\'' || cp == '"') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (!printable(cp)) {
            out += "\\u{" + hex_digits(cp, 1) + "}";
        } else {
            out += sequence;
        }
        at += step.length;
    }
    out += '"';
    return out;
}

std::expected<std::filesystem::path, std::string> exe_dir() {
    auto exe = platform::exe_path();
    if (!exe) {
        return std::unexpected(exe.error());
    }
    print_line("exe_path:" + quoted_literal(exe->native()));
    return exe->parent_path();
}

}  // namespace vellara::link
