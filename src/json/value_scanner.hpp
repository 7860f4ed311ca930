// Follows the bytes of one JSON text as they arrive and tells whether its
// value is complete, can no longer become valid, or was cut off so that more
// bytes could still complete it. The last is exactly the case in which
// `read_document` on the same text reports a fault of kind `FaultKind::eof`,
// so a reader of a byte stream knows whether waiting for more can help
// without parsing the whole text again after every read.
//
// Bytes at or above 0x80 inside strings are taken as they are: the scanner
// agrees with `read_document` on the text after invalid UTF-8 has been
// replaced (`decode_utf8_lossy`), which keeps all bytes below 0x80 in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vellara::json {

class ValueScanner {
public:
    enum class Verdict : std::uint8_t {
        unfinished,  // more bytes could complete the value
        complete,    // the value has ended (what follows is not examined)
        invalid,     // no continuation can make it valid
    };

    Verdict feed(std::string_view bytes);
    [[nodiscard]] Verdict verdict() const;

private:
    enum class State : std::uint8_t {
        value,
        array_first,
        array_after_value,
        array_after_comma,
        object_first,
        object_key,
        object_colon,
        object_after_value,
        string,
        string_escape,
        string_hex,
        string_low_backslash,
        string_low_u,
        literal,
        number_minus,
        number_zero,
        number_int,
        number_point,
        number_frac,
        number_exp,
        number_exp_sign,
        number_exp_digits,
        done,
        invalid,
    };

    // Handles one byte; false when the byte ended a number and must be
    // handled again in the state that follows the number.
    bool step(char c);
    void start_value(char c);
    void value_done();
    void open(char bracket, State next);

    State state_ = State::value;
    std::vector<char> open_brackets_;
    bool in_key_ = false;
    bool expect_low_surrogate_ = false;
    int hex_count_ = 0;
    std::uint32_t hex_code_ = 0;
    std::string_view literal_rest_;
};

}  // namespace vellara::json
