/*
 * Builds the faults of record readers from parsed values. Each one is of kind data and takes its
 * position from an end offset stored in the value or member, so the column names the last byte of
 * the offending part.
 */
#include "json/fields.hpp"

#include "json/quoted.hpp"

namespace vellara::json {

std::string describe_unexpected(const Value& value) {
    switch (value.kind) {
        case Kind::null:
            return "null";
        case Kind::boolean:
            return value.boolean ? "boolean `true`" : "boolean `false`";
        case Kind::integer:
            // Numbers are shown as written in the text, so 1.50 is not shortened to 1.5.
            return "integer `" + value.text + "`";
        case Kind::floating:
            return "floating point `" + value.text + "`";
        case Kind::string:
            return "string " + quote_text(value.text);
        case Kind::array:
            return "sequence";
        case Kind::object:
            return "map";
    }
    return "value";
}

Error invalid_type(std::string_view text, const Value& value, std::string_view expected) {
    return error_at(text, value.end, FaultKind::data,
                    "invalid type: " + describe_unexpected(value) + ", expected " + std::string(expected));
}

// `length` is the number of elements to report, chosen by the caller; it is not taken from
// `array`, which only gives the position.
Error invalid_length(std::string_view text, const Value& array, std::size_t length, std::string_view expected) {
    return error_at(text, array.end, FaultKind::data,
                    "invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

Error missing_field(std::string_view text, const Value& object, std::string_view field) {
    return error_at(text, object.end, FaultKind::data, "missing field `" + std::string(field) + "`");
}

// Points at the end of the repeated key rather than of its value, so the position shows which
// occurrence was refused.
Error duplicate_field(std::string_view text, const Member& member) {
    return error_at(text, member.key_end, FaultKind::data, "duplicate field `" + member.key + "`");
}

std::expected<std::string, Error> string_value(std::string_view text, const Value& value) {
    if (value.kind != Kind::string) {
        return std::unexpected(invalid_type(text, value, "a string"));
    }
    return value.text;
}

}  // namespace vellara::json
