// UTF-8 checks for texts that arrive as raw bytes (socket requests, files).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vellara::json {

enum class Utf8Status : std::uint8_t { valid, truncated, invalid };

struct Utf8Step {
    Utf8Status status = Utf8Status::valid;
    // valid: the sequence's length. Otherwise the length of its longest
    // prefix that could still start a valid sequence (at least 1): that
    // whole prefix stands for one replacement character.
    std::size_t length = 1;
};

// The UTF-8 sequence that starts at `bytes[at]` (`at` < size). `truncated`
// means the bytes ran out before a sequence that was valid so far ended.
Utf8Step utf8_step(std::string_view bytes, std::size_t at);

// Whether the bytes are UTF-8 throughout (no invalid or cut sequence).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8, each invalid or cut sequence replaced by one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace vellara::json
