// A text shown inside a description or a debug line: in double quotes, with
// quotes, backslashes and control characters escaped, so that the line
// stays one line and shows exactly what was received.
#pragma once

#include <string>
#include <string_view>

namespace vellara::json {

// "a\"b\\c\n" style; other control characters as \u{1b}. The text is
// expected to be UTF-8; other bytes are copied as they are.
std::string quote_text(std::string_view text);

}  // namespace vellara::json
