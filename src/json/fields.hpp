// Building blocks for readers of fixed records (a struct written as a JSON
// object or array): the faults they report, worded alike everywhere, e.g.
// "invalid type: integer `5`, expected a string", "missing field `data`",
// "duplicate field `type_`", all with the position in the text.
#pragma once

#include "json/error.hpp"
#include "json/value.hpp"

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace vellara::json {

// "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"a\"", "sequence" or "map".
std::string describe_unexpected(const Value& value);

// `text` is the document the value was read from; positions point into it.
Error invalid_type(std::string_view text, const Value& value, std::string_view expected);
Error invalid_length(std::string_view text, const Value& array, std::size_t length, std::string_view expected);
Error missing_field(std::string_view text, const Value& object, std::string_view field);
Error duplicate_field(std::string_view text, const Member& member);

// The value's text if it is a JSON string, else "invalid type: …, expected a string".
std::expected<std::string, Error> string_value(std::string_view text, const Value& value);

}  // namespace vellara::json
