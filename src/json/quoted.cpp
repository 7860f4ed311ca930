/*
 * Copies a text byte by byte into double quotes, replacing what would break or hide in a single
 * line.
 */
#include "json/quoted.hpp"

#include <array>
#include <charconv>

namespace vellara::json {
namespace {

void append_code_escape(std::string& out, unsigned code) {
    std::array<char, 8> digits{};
    const auto written = std::to_chars(digits.begin(), digits.end(), code, 16);
    const std::string_view hex(digits.data(), written.ptr);
    out += "\\u{";
    out += hex;
    out += '}';
}

}  // namespace

std::string quote_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        // Inside this switch, `continue` goes on to the next byte of the loop, while `break` leads
        // to the tests for other control characters below.
        switch (byte) {
            case '"':
                out.append("\\\"");
                continue;
            case '\\':
                out.append("\\\\");
                continue;
            case '\n':
                out.append("\\n");
                continue;
            case '\r':
                out.append("\\r");
                continue;
            case '\t':
                out.append("\\t");
                continue;
            case '\0':
                out.append("\\0");
                continue;
            default:
                break;
        }
        if (byte < 0x20 || byte == 0x7F) {
            append_code_escape(out, byte);
        } else if (byte == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[at + 1]) <= 0x9F) {
            // U+0080-U+009F, the second block of control characters.
            append_code_escape(out, static_cast<unsigned char>(text[at + 1]));
            ++at;
        } else {
            out.push_back(static_cast<char>(byte));
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace vellara::json
