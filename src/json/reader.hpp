// Strict JSON reader: exactly one value, optionally surrounded by blanks,
// tabs, carriage returns and line feeds; nothing else after it. Strings must
// be valid UTF-8 without raw control characters; escapes are decoded and
// surrogate pairs must be whole. Nesting deeper than `max_depth` arrays and
// objects is refused so that hostile input cannot exhaust the stack.
#pragma once

#include "json/error.hpp"
#include "json/value.hpp"

#include <cstddef>
#include <expected>
#include <string_view>

namespace vellara::json {

constexpr std::size_t max_depth = 128;

// The one value of `text`. Faults that end the text early (an empty text,
// an unclosed string, array or object, a cut literal or number) are of kind
// `FaultKind::eof`; every other fault is `FaultKind::syntax`.
std::expected<Value, Error> read_document(std::string_view text);

}  // namespace vellara::json
