/*
 * Takes typed arguments out of a command's JSON object and words the rejection when one is missing
 * or of the wrong kind. Each typed take goes through `lookup`, checks the JSON type and either
 * converts the value or records a failure with `fail`. The stored error is the shared state: once
 * set, later lookups yield nothing, so a command can take all its arguments in a row and test
 * `error()` once before using them. The other helpers describe the offending value for the
 * message.
 */
#include "commands/args.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

namespace vellara::commands {

namespace {

// Shortest decimal form that reads back to the same double, written without
// an exponent; whole numbers get ".0" so a float never reads as an integer.
// The digits come from the shortest scientific form: the fixed form of
// to_chars prints the exact binary value of large doubles instead
// (1e30 would become 1000000000000000019884624838656).
std::string float_text(double value) {
    // to_chars would write these without an 'e', which the parsing below relies on.
    if (!std::isfinite(value)) {
        // Infinities and NaN cannot come from JSON text.
        return std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");
    }
    // The longest shortest-form double, such as -2.2250738585072014e-308, takes 24 characters, so
    // 64 leave ample room.
    std::array<char, 64> buffer{};
    const auto [end, ec] = std::to_chars(buffer.begin(), buffer.end(), value, std::chars_format::scientific);
    if (ec != std::errc{}) {
        return "?";
    }
    const std::string_view sci(buffer.data(), end);
    // sci is "[-]d[.ddd]e(+|-)XX".
    const std::size_t e_at = sci.find('e');
    std::string_view mantissa = sci.substr(0, e_at);
    int exponent = 0;
    const std::string_view exp_text = sci.substr(e_at + 1);
    // from_chars accepts a leading '-' but not a '+', so the plus sign of "e+30" is stepped over.
    std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0), exp_text.data() + exp_text.size(), exponent);

    std::string text;
    if (!mantissa.empty() && mantissa.front() == '-') {
        text += '-';
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (const char c : mantissa) {
        if (c != '.') {
            digits += c;
        }
    }
    // Number of digits before the decimal point.
    const long point = static_cast<long>(exponent) + 1;
    const long count = static_cast<long>(digits.size());
    // Below one: 1.5e-03 has digits "15" and point -2, so two zeros follow "0." and the result is
    // 0.0015.
    if (point <= 0) {
        text += "0.";
        text.append(static_cast<std::size_t>(-point), '0');
        text += digits;
    } else if (point >= count) {
        // Whole numbers: 1e+30 has one digit and point 31, so 30 zeros are appended before ".0".
        // Zero, "0e+00", has point 1 and comes out as 0.0.
        text += digits;
        text.append(static_cast<std::size_t>(point - count), '0');
        text += ".0";
    } else {
        // The point falls inside the digits: 1.25e+01 has digits "125" and point 2, giving 12.5.
        text.append(digits, 0, static_cast<std::size_t>(point));
        text += '.';
        text.append(digits, static_cast<std::size_t>(point));
    }
    return text;
}

// Only quotes and backslashes are escaped; control characters such as line breaks go into the
// message as they are.
std::string quoted(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    out += '"';
    return out;
}

// Gives, for a number where text was wanted, "invalid type: integer `5`, expected a string".
std::string wrong_kind(const nlohmann::json& value, std::string_view wanted) {
    std::string detail = "invalid type: ";
    detail += describe_value(value);
    detail += ", expected ";
    detail += wanted;
    return detail;
}

}  // namespace

std::string describe_value(const nlohmann::json& value) {
    using value_t = nlohmann::json::value_t;
    switch (value.type()) {
        case value_t::null:
        case value_t::discarded:
            return "null";
        case value_t::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case value_t::number_integer:
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        // Kept apart from the signed case because values above the int64 maximum exist only as
        // unsigned and would come out negative there.
        case value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case value_t::number_float:
            return "floating point `" + float_text(value.get<double>()) + "`";
        case value_t::string:
            return "string " + quoted(value.get_ref<const std::string&>());
        case value_t::array:
            return "sequence";
        case value_t::object:
            return "map";
        case value_t::binary:
            return "byte array";
    }
    return "null";
}

// The name is copied but `args` is only referenced, so the JSON object must outlive the reader.
ArgReader::ArgReader(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}

// Null means the take must stop: either an earlier one failed or the key is missing, which is
// recorded here. A key that is present with the value null is found, and is then refused by the
// caller's type check.
const nlohmann::json* ArgReader::lookup(std::string_view key) {
    if (error_) {
        return nullptr;
    }
    if (args_.is_object()) {
        const auto& object = args_.get_ref<const nlohmann::json::object_t&>();
        if (const auto found = object.find(key); found != object.end()) {
            return &found->second;
        }
    }
    std::string detail = "command ";
    detail += command_;
    detail += " missing required key ";
    detail += key;
    fail(key, detail);
    return nullptr;
}

void ArgReader::fail(std::string_view key, const std::string& detail) {
    // Keeps the first failure, so the page is told of the earliest bad argument in the order the
    // command takes them.
    if (error_) {
        return;
    }
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += command_;
    text += "`: ";
    text += detail;
    error_ = std::move(text);
}

std::string ArgReader::text(std::string_view key) {
    const nlohmann::json* value = lookup(key);
    if (value == nullptr) {
        return {};
    }
    if (!value->is_string()) {
        fail(key, wrong_kind(*value, "a string"));
        return {};
    }
    return value->get<std::string>();
}

std::int32_t ArgReader::i32(std::string_view key) {
    const nlohmann::json* value = lookup(key);
    if (value == nullptr) {
        return 0;
    }
    constexpr auto low = std::numeric_limits<std::int32_t>::min();
    constexpr auto high = std::numeric_limits<std::int32_t>::max();
    // Non-negative integers arrive as unsigned, negative ones as signed;
    // anything written with a fraction or exponent is a float and refused.
    if (value->is_number_unsigned()) {
        const auto n = value->get<std::uint64_t>();
        // Compared at 64 bits before narrowing: 2147483647 passes, while 2147483648 is refused
        // instead of wrapping to a negative number.
        if (n > static_cast<std::uint64_t>(high)) {
            fail(key, "invalid value: " + describe_value(*value) + ", expected i32");
            return 0;
        }
        return static_cast<std::int32_t>(n);
    }
    if (value->is_number_integer()) {
        // is_number_integer also holds for unsigned values, but those were handled above, so
        // reading a signed value loses nothing here.
        const auto n = value->get<std::int64_t>();
        if (n < low || n > high) {
            fail(key, "invalid value: " + describe_value(*value) + ", expected i32");
            return 0;
        }
        return static_cast<std::int32_t>(n);
    }
    // A float lands here even when whole: 5.0 gives "invalid type: floating point `5.0`, expected
    // i32".
    fail(key, wrong_kind(*value, "i32"));
    return 0;
}

bool ArgReader::flag(std::string_view key) {
    const nlohmann::json* value = lookup(key);
    if (value == nullptr) {
        return false;
    }
    if (!value->is_boolean()) {
        fail(key, wrong_kind(*value, "a boolean"));
        return false;
    }
    return value->get<bool>();
}

std::vector<std::string> ArgReader::texts(std::string_view key) {
    const nlohmann::json* value = lookup(key);
    if (value == nullptr) {
        return {};
    }
    if (!value->is_array()) {
        fail(key, wrong_kind(*value, "a sequence"));
        return {};
    }
    std::vector<std::string> out;
    out.reserve(value->size());
    for (const auto& element : *value) {
        // One element of another kind voids the whole list, including the strings already
        // gathered. The message describes that element under the list's key, without its position.
        if (!element.is_string()) {
            fail(key, wrong_kind(element, "a string"));
            return {};
        }
        out.push_back(element.get<std::string>());
    }
    return out;
}

}  // namespace vellara::commands
