/*
 * Parses a whole JSON text into a tree of Value in one forward pass. parse_value looks at the
 * first byte that is not blank and picks the step for that kind of value; arrays and objects call
 * it again for their contents. The steps share the position, the nesting depth and the recorded
 * fault. A false result passes straight up to document(), which hands out the fault, so no step
 * may go on after another has failed.
 */
#include "json/reader.hpp"

#include "json/utf8.hpp"

#include <optional>
#include <string>
#include <utility>

namespace vellara::json {
namespace {

// The four blanks JSON allows; isspace would also accept others, such as a form feed.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Callers pass a code up to 0x10FFFF that is not a surrogate. The leading byte tells the length
// and each further byte carries six bits: 0x20AC takes the third branch and gives E2 82 AC.
void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// Recursive descent over the text. Each step returns false after recording
// the first fault; the position of a fault at an unexpected byte includes
// that byte, a fault at the end points at the end.
class Parser {
public:
    // Keeps only a view, so the text must outlive the parser. A parser serves one document, as
    // nothing resets its position.
    explicit Parser(std::string_view text) : text_(text) {}

    std::expected<Value, Error> document() {
        Value value;
        if (!parse_value(value)) {
            return std::unexpected(take_error());
        }
        // Blanks may follow the value, but nothing else: "[] x" fails with the column at the "x".
        skip_blanks();
        if (!at_end()) {
            fail_here(FaultKind::syntax, "trailing characters");
            return std::unexpected(take_error());
        }
        return value;
    }

private:
    // The recorded fault: a step that returns false has recorded one.
    Error take_error() {
        if (error_) {
            return std::move(*error_);
        }
        return error_at(text_, pos_, FaultKind::syntax, "expected value");
    }

    [[nodiscard]] bool at_end() const { return pos_ >= text_.size(); }
    // Reads without a bounds check, so callers must have ruled out at_end() first.
    [[nodiscard]] char peek() const { return text_[pos_]; }

    void skip_blanks() {
        while (!at_end() && is_blank(peek())) {
            ++pos_;
        }
    }

    // A fault at the byte under `pos_`, or at the end when there is none.
    bool fail_here(FaultKind kind, std::string message) {
        // error_at wants the number of bytes up to and including the faulty one, hence the + 1: in
        // "[1 2]" the "2" is at offset 3 and is reported as column 4.
        error_ = error_at(text_, pos_ + 1, kind, std::move(message));
        return false;
    }
    bool fail_eof(std::string message) {
        error_ = error_at(text_, text_.size(), FaultKind::eof, std::move(message));
        return false;
    }

    // Expects a fresh Value, since strings and items are appended to what it holds. Afterwards
    // `begin` and `end` enclose the value without the blanks around it.
    bool parse_value(Value& out) {
        skip_blanks();
        if (at_end()) {
            return fail_eof("EOF while parsing a value");
        }
        out.begin = pos_;
        bool ok = false;
        switch (peek()) {
            case '{':
                ok = parse_object(out);
                break;
            case '[':
                ok = parse_array(out);
                break;
            case '"':
                out.kind = Kind::string;
                ok = parse_string(out.text);
                break;
            case 't':
                out.kind = Kind::boolean;
                out.boolean = true;
                ok = parse_literal("true");
                break;
            case 'f':
                out.kind = Kind::boolean;
                ok = parse_literal("false");
                break;
            case 'n':
                out.kind = Kind::null;
                ok = parse_literal("null");
                break;
            default:
                if (peek() == '-' || is_digit(peek())) {
                    ok = parse_number(out);
                } else {
                    return fail_here(FaultKind::syntax, "expected value");
                }
        }
        out.end = pos_;
        return ok;
    }

    // Compares byte by byte to tell a cut-off word from a wrong one: "tru" is an eof fault, "trx"
    // a syntax fault at the "x". What follows the word is left to the caller, so "truex" fails
    // there.
    bool parse_literal(std::string_view word) {
        for (const char expected : word) {
            if (at_end()) {
                return fail_eof("EOF while parsing a value");
            }
            if (peek() != expected) {
                return fail_here(FaultKind::syntax, "expected ident");
            }
            ++pos_;
        }
        return true;
    }

    // Digits after a sign, a decimal point or an exponent mark.
    bool require_digits() {
        if (at_end()) {
            return fail_eof("EOF while parsing a value");
        }
        if (!is_digit(peek())) {
            return fail_here(FaultKind::syntax, "invalid number");
        }
        while (!at_end() && is_digit(peek())) {
            ++pos_;
        }
        return true;
    }

    bool parse_number(Value& out) {
        const std::size_t start = pos_;
        bool integer = true;
        if (peek() == '-') {
            ++pos_;
        }
        // A leading zero must stand alone: "0" and "0.5" pass, "01" fails at the "1". A lone "-"
        // goes on to require_digits and is an eof fault.
        if (!at_end() && peek() == '0') {
            ++pos_;
            if (!at_end() && is_digit(peek())) {
                return fail_here(FaultKind::syntax, "invalid number");
            }
        } else if (!require_digits()) {
            return false;
        }
        if (!at_end() && peek() == '.') {
            integer = false;
            ++pos_;
            if (!require_digits()) {
                return false;
            }
        }
        // An exponent makes the number floating even if its value is whole, so 1e3 is refused
        // where an integer is wanted.
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            integer = false;
            ++pos_;
            if (!at_end() && (peek() == '+' || peek() == '-')) {
                ++pos_;
            }
            if (!require_digits()) {
                return false;
            }
        }
        out.kind = integer ? Kind::integer : Kind::floating;
        // The number is kept as text and not converted, so its size has no limit here; checking
        // the range is up to whoever reads the value.
        out.text.assign(text_.substr(start, pos_ - start));
        return true;
    }

    // Four hex digits of a \u escape; `pos_` is on the first.
    bool parse_hex4(std::uint32_t& code) {
        code = 0;
        for (int index = 0; index < 4; ++index) {
            if (at_end()) {
                return fail_eof("EOF while parsing a string");
            }
            const int digit = hex_digit(peek());
            if (digit < 0) {
                return fail_here(FaultKind::syntax, "invalid escape");
            }
            code = code * 16 + static_cast<std::uint32_t>(digit);
            ++pos_;
        }
        return true;
    }

    // `pos_` is just past the 'u' of a \u escape.
    bool parse_unicode_escape(std::string& out) {
        std::uint32_t code = 0;
        if (!parse_hex4(code)) {
            return false;
        }
        if (code >= 0xDC00 && code <= 0xDFFF) {
            // parse_hex4 has already moved past the fourth digit, so `pos_` itself is the right
            // offset; fail_here would point one byte too far.
            error_ = error_at(text_, pos_, FaultKind::syntax, "lone trailing surrogate in hex escape");
            return false;
        }
        if (code >= 0xD800 && code <= 0xDBFF) {
            for (const char expected : {'\\', 'u'}) {
                if (at_end()) {
                    return fail_eof("EOF while parsing a string");
                }
                if (peek() != expected) {
                    return fail_here(FaultKind::syntax, "unexpected end of hex escape");
                }
                ++pos_;
            }
            std::uint32_t low = 0;
            if (!parse_hex4(low)) {
                return false;
            }
            if (low < 0xDC00 || low > 0xDFFF) {
                error_ = error_at(text_, pos_, FaultKind::syntax, "lone leading surrogate in hex escape");
                return false;
            }
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, code);
        return true;
    }

    // `pos_` is on the opening quote.
    bool parse_string(std::string& out) {
        ++pos_;
        for (;;) {
            if (at_end()) {
                return fail_eof("EOF while parsing a string");
            }
            const char c = peek();
            const auto byte = static_cast<unsigned char>(c);
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c == '\\') {
                ++pos_;
                if (at_end()) {
                    return fail_eof("EOF while parsing a string");
                }
                const char escaped = peek();
                // Moves past the escape letter before the switch, because parse_unicode_escape
                // expects to start on the first hex digit.
                ++pos_;
                switch (escaped) {
                    case '"':
                        out.push_back('"');
                        break;
                    case '\\':
                        out.push_back('\\');
                        break;
                    case '/':
                        out.push_back('/');
                        break;
                    case 'b':
                        out.push_back('\b');
                        break;
                    case 'f':
                        out.push_back('\f');
                        break;
                    case 'n':
                        out.push_back('\n');
                        break;
                    case 'r':
                        out.push_back('\r');
                        break;
                    case 't':
                        out.push_back('\t');
                        break;
                    case 'u':
                        if (!parse_unicode_escape(out)) {
                            return false;
                        }
                        break;
                    default:
                        // Steps back onto the letter so that the fault points at it and not at the
                        // byte after it.
                        --pos_;
                        return fail_here(FaultKind::syntax, "invalid escape");
                }
                continue;
            }
            if (byte < 0x20) {
                return fail_here(FaultKind::syntax, "control character (\\u0000-\\u001F) found while parsing a string");
            }
            if (byte < 0x80) {
                out.push_back(c);
                ++pos_;
                continue;
            }
            // Bytes from 0x80 up are checked one whole character at a time. A character cut off by
            // the end of the text counts as eof, since more bytes could complete it.
            const Utf8Step step = utf8_step(text_, pos_);
            if (step.status == Utf8Status::truncated) {
                return fail_eof("EOF while parsing a string");
            }
            if (step.status == Utf8Status::invalid) {
                return fail_here(FaultKind::syntax, "invalid unicode code point");
            }
            out.append(text_.substr(pos_, step.length));
            pos_ += step.length;
        }
    }

    bool enter_container() {
        // Each nested container costs further calls on the stack, so the limit keeps deeply nested
        // text from exhausting it. Every successful way out of a container lowers `depth_` again,
        // so siblings do not add up; after a fault it no longer matters.
        if (depth_ == max_depth) {
            return fail_here(FaultKind::syntax, "recursion limit exceeded");
        }
        ++depth_;
        ++pos_;
        return true;
    }

    bool parse_array(Value& out) {
        out.kind = Kind::array;
        if (!enter_container()) {
            return false;
        }
        skip_blanks();
        if (at_end()) {
            return fail_eof("EOF while parsing a list");
        }
        if (peek() == ']') {
            ++pos_;
            --depth_;
            return true;
        }
        for (;;) {
            Value item;
            if (!parse_value(item)) {
                return false;
            }
            out.items.push_back(std::move(item));
            skip_blanks();
            if (at_end()) {
                return fail_eof("EOF while parsing a list");
            }
            if (peek() == ']') {
                ++pos_;
                --depth_;
                return true;
            }
            if (peek() != ',') {
                return fail_here(FaultKind::syntax, "expected `,` or `]`");
            }
            ++pos_;
            // Looks past the comma so that "[1,]" is reported as a trailing comma instead of
            // "expected value". If the text ends here, the next parse_value reports the eof.
            skip_blanks();
            if (!at_end() && peek() == ']') {
                return fail_here(FaultKind::syntax, "trailing comma");
            }
        }
    }

    bool parse_object(Value& out) {
        out.kind = Kind::object;
        if (!enter_container()) {
            return false;
        }
        skip_blanks();
        if (at_end()) {
            return fail_eof("EOF while parsing an object");
        }
        if (peek() == '}') {
            ++pos_;
            --depth_;
            return true;
        }
        for (;;) {
            // peek() is allowed here because both ways into this line, from the start and after a
            // comma, have just tested for the end.
            if (peek() != '"') {
                return fail_here(FaultKind::syntax, "key must be a string");
            }
            Member member;
            if (!parse_string(member.key)) {
                return false;
            }
            // Just past the closing quote of the key; duplicate_field uses it as its position.
            member.key_end = pos_;
            skip_blanks();
            if (at_end()) {
                return fail_eof("EOF while parsing an object");
            }
            if (peek() != ':') {
                return fail_here(FaultKind::syntax, "expected `:`");
            }
            ++pos_;
            if (!parse_value(member.value)) {
                return false;
            }
            // Members keep the order of the text and repeated keys are not refused here; that is
            // left to the readers of records.
            out.members.push_back(std::move(member));
            skip_blanks();
            if (at_end()) {
                return fail_eof("EOF while parsing an object");
            }
            if (peek() == '}') {
                ++pos_;
                --depth_;
                return true;
            }
            if (peek() != ',') {
                return fail_here(FaultKind::syntax, "expected `,` or `}`");
            }
            ++pos_;
            skip_blanks();
            // Needed before the loop starts over, as its first step reads a byte without testing
            // for the end.
            if (at_end()) {
                return fail_eof("EOF while parsing an object");
            }
            if (peek() == '}') {
                return fail_here(FaultKind::syntax, "trailing comma");
            }
        }
    }

    std::string_view text_;
    // Offset of the next unread byte.
    std::size_t pos_ = 0;
    // Number of containers open at `pos_`.
    std::size_t depth_ = 0;
    // Empty until a step fails.
    std::optional<Error> error_;
};

}  // namespace

// The parser lasts only for this call. The Value owns copies of its strings, but its offsets mean
// something only together with this same `text`, which callers must keep to report faults later.
std::expected<Value, Error> read_document(std::string_view text) { return Parser(text).document(); }

}  // namespace vellara::json
