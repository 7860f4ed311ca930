// Faults of the strict JSON reader and of the record readers built on it.
// Every description ends with " at line {L} column {C}", where the column
// counts the bytes of that line up to and including the byte at fault (0 on
// an empty line), so an empty text is "EOF while parsing a value at line 1
// column 0".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vellara::json {

enum class FaultKind : std::uint8_t {
    eof,     // the text ended inside a value: more bytes could complete it
    syntax,  // the text can never become valid JSON
    data,    // valid JSON, but not the record that was asked for
};

struct Error {
    FaultKind kind = FaultKind::syntax;
    std::string message;  // e.g. "expected value", "missing field `data`"
    std::size_t line = 1;
    std::size_t column = 0;

    [[nodiscard]] std::string describe() const;
};

// An error whose position is `offset` bytes into `text` (clamped to its size).
Error error_at(std::string_view text, std::size_t offset, FaultKind kind, std::string message);

}  // namespace vellara::json
