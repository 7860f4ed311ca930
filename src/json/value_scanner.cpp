/*
 * Pushes JSON text through a state machine byte by byte, without building a value. Everything it
 * must remember is in members (the state, the stack of open brackets, the progress within an
 * escape or literal), so a text may be split between two feeds at any byte. The first byte of a
 * value picks the state that follows it, and the end of a value returns to whatever the innermost
 * open bracket allows next. Finished and invalid are final states that nothing resets, so one
 * scanner serves one text.
 */
#include "json/value_scanner.hpp"

#include "json/reader.hpp"

namespace vellara::json {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_exponent_mark(char c) { return c == 'e' || c == 'E'; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

ValueScanner::Verdict ValueScanner::feed(std::string_view bytes) {
    for (const char c : bytes) {
        if (state_ == State::done || state_ == State::invalid) {
            break;
        }
        if (!step(c)) {
            // A false return means the byte ended a number without being consumed. One repeat is
            // enough, because the states that follow a value always consume their byte: in "[1]"
            // the ']' first ends the 1, then closes the array.
            step(c);
        }
    }
    return verdict();
}

ValueScanner::Verdict ValueScanner::verdict() const {
    switch (state_) {
        case State::done:
            return Verdict::complete;
        case State::invalid:
            return Verdict::invalid;
        // In these states the digits so far form a whole number, but more may follow, so the state
        // stays open and the verdict can still change: "1" is complete, "1." unfinished, "1.5"
        // complete again.
        case State::number_zero:
        case State::number_int:
        case State::number_frac:
        case State::number_exp_digits:
            // A number at the top level ends with the text.
            return open_brackets_.empty() ? Verdict::complete : Verdict::unfinished;
        default:
            return Verdict::unfinished;
    }
}

void ValueScanner::open(char bracket, State next) {
    // Checked before the push, so 128 open brackets are accepted and the 129th makes the text
    // invalid, the same limit as the reader's.
    if (open_brackets_.size() == max_depth) {
        state_ = State::invalid;
        return;
    }
    open_brackets_.push_back(bracket);
    state_ = next;
}

// A caller that closes an array or object must pop its bracket first, so that the top of the stack
// is the container around the finished value. In "[[1]]" the first ']' leaves one '[', and the
// outer array goes on.
void ValueScanner::value_done() {
    if (open_brackets_.empty()) {
        state_ = State::done;
    } else {
        state_ = open_brackets_.back() == '[' ? State::array_after_value : State::object_after_value;
    }
}

void ValueScanner::start_value(char c) {
    switch (c) {
        case '{':
            open('{', State::object_first);
            return;
        case '[':
            open('[', State::array_first);
            return;
        case '"':
            // Keys and string values share the string states; this flag decides at the closing
            // quote whether a colon or the end of a value follows.
            in_key_ = false;
            state_ = State::string;
            return;
        case 't':
            // The view refers to a string literal, which lives as long as the program, so it stays
            // valid between feeds.
            literal_rest_ = "rue";
            state_ = State::literal;
            return;
        case 'f':
            literal_rest_ = "alse";
            state_ = State::literal;
            return;
        case 'n':
            literal_rest_ = "ull";
            state_ = State::literal;
            return;
        case '-':
            state_ = State::number_minus;
            return;
        case '0':
            state_ = State::number_zero;
            return;
        default:
            // Zero was handled above, so only 1 to 9 start a number of several digits.
            state_ = is_digit(c) ? State::number_int : State::invalid;
            return;
    }
}

// One state machine over one byte: its cases read best side by side.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
bool ValueScanner::step(char c) {
    switch (state_) {
        // Serves both the start of the text and the place after a colon; blanks leave the state
        // unchanged.
        case State::value:
            if (!is_blank(c)) {
                start_value(c);
            }
            return true;
        case State::array_first:
            if (is_blank(c)) return true;
            if (c == ']') {
                open_brackets_.pop_back();
                value_done();
            } else {
                start_value(c);
            }
            return true;
        case State::array_after_value:
            if (is_blank(c)) return true;
            if (c == ',') {
                state_ = State::array_after_comma;
            } else if (c == ']') {
                open_brackets_.pop_back();
                value_done();
            } else {
                state_ = State::invalid;
            }
            return true;
        case State::array_after_comma:
            if (is_blank(c)) return true;
            if (c == ']') {
                state_ = State::invalid;  // trailing comma
            } else {
                start_value(c);
            }
            return true;
        case State::object_first:
        case State::object_key:
            if (is_blank(c)) return true;
            // An object may close right after its opening brace, but not after a comma: {"a":1,}
            // is invalid.
            if (c == '}' && state_ == State::object_first) {
                open_brackets_.pop_back();
                value_done();
            } else if (c == '"') {
                in_key_ = true;
                state_ = State::string;
            } else {
                state_ = State::invalid;
            }
            return true;
        case State::object_colon:
            if (is_blank(c)) return true;
            state_ = c == ':' ? State::value : State::invalid;
            return true;
        case State::object_after_value:
            if (is_blank(c)) return true;
            if (c == ',') {
                state_ = State::object_key;
            } else if (c == '}') {
                open_brackets_.pop_back();
                value_done();
            } else {
                state_ = State::invalid;
            }
            return true;
        case State::string:
            if (c == '"') {
                if (in_key_) {
                    state_ = State::object_colon;
                } else {
                    value_done();
                }
            } else if (c == '\\') {
                state_ = State::string_escape;
            } else if (static_cast<unsigned char>(c) < 0x20) {
                // The cast matters where char is signed: bytes from 0x80 up would be negative
                // there and be refused as control characters.
                state_ = State::invalid;
            }
            return true;
        case State::string_escape:
            if (c == 'u') {
                expect_low_surrogate_ = false;
                hex_count_ = 0;
                hex_code_ = 0;
                state_ = State::string_hex;
            } else if (std::string_view("\"\\/bfnrt").find(c) != std::string_view::npos) {
                state_ = State::string;
            } else {
                state_ = State::invalid;
            }
            return true;
        case State::string_hex: {
            const int digit = hex_digit(c);
            if (digit < 0) {
                state_ = State::invalid;
                return true;
            }
            hex_code_ = hex_code_ * 16 + static_cast<std::uint32_t>(digit);
            if (++hex_count_ < 4) {
                return true;
            }
            const bool low = hex_code_ >= 0xDC00 && hex_code_ <= 0xDFFF;
            const bool high = hex_code_ >= 0xD800 && hex_code_ <= 0xDBFF;
            if (expect_low_surrogate_) {
                state_ = low ? State::string : State::invalid;
            } else if (low) {
                state_ = State::invalid;
            } else {
                state_ = high ? State::string_low_backslash : State::string;
            }
            return true;
        }
        case State::string_low_backslash:
            state_ = c == '\\' ? State::string_low_u : State::invalid;
            return true;
        case State::string_low_u:
            if (c == 'u') {
                expect_low_surrogate_ = true;
                hex_count_ = 0;
                hex_code_ = 0;
                state_ = State::string_hex;
            } else {
                state_ = State::invalid;
            }
            return true;
        case State::literal:
            // The rest is never empty here, since the state is left as soon as its last character
            // matches.
            if (c != literal_rest_.front()) {
                state_ = State::invalid;
                return true;
            }
            literal_rest_.remove_prefix(1);
            if (literal_rest_.empty()) {
                value_done();
            }
            return true;
        case State::number_minus:
            if (c == '0') {
                state_ = State::number_zero;
            } else {
                state_ = is_digit(c) ? State::number_int : State::invalid;
            }
            return true;
        case State::number_zero:
            // Also reached after a minus sign, so "-01" is refused like "01". Other bytes fall
            // through, because a zero may still take a point or an exponent.
            if (is_digit(c)) {
                state_ = State::invalid;  // leading zero
                return true;
            }
            [[fallthrough]];
        case State::number_int:
            if (is_digit(c)) return true;
            if (c == '.') {
                state_ = State::number_point;
                return true;
            }
            [[fallthrough]];
        case State::number_frac:
            // The two states above fall through to share the exponent and the end of the number;
            // fraction digits are accepted only in the fraction state.
            if (state_ == State::number_frac && is_digit(c)) return true;
            if (is_exponent_mark(c)) {
                state_ = State::number_exp;
                return true;
            }
            // The byte is left for the state after the number. In "[1.2.3]" the second point ends
            // 1.2 and is then invalid, as only a comma, a bracket or a blank may follow an
            // element.
            value_done();
            return false;
        case State::number_point:
            // At least one digit must follow the point, so "1.e5" is invalid.
            state_ = is_digit(c) ? State::number_frac : State::invalid;
            return true;
        case State::number_exp:
            if (c == '+' || c == '-') {
                // A state of its own after the sign rules out a second sign and demands a digit.
                state_ = State::number_exp_sign;
            } else {
                state_ = is_digit(c) ? State::number_exp_digits : State::invalid;
            }
            return true;
        case State::number_exp_sign:
            state_ = is_digit(c) ? State::number_exp_digits : State::invalid;
            return true;
        case State::number_exp_digits:
            if (is_digit(c)) return true;
            value_done();
            return false;
        // The byte that ended a number at the top level arrives here on its second pass: the blank
        // in "12 " is dropped and the state stays as it is.
        case State::done:
        case State::invalid:
            return true;
    }
    return true;
}

}  // namespace vellara::json
