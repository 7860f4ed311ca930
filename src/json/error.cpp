/*
 * Turns a byte offset into a line and column by looking back for line breaks.
 */
#include "json/error.hpp"

#include <algorithm>

namespace vellara::json {

std::string Error::describe() const {
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

Error error_at(std::string_view text, std::size_t offset, FaultKind kind, std::string message) {
    offset = std::min(offset, text.size());
    const std::string_view before = text.substr(0, offset);
    const std::size_t last_break = before.rfind('\n');
    Error error{kind, std::move(message), 1, offset};
    if (last_break != std::string_view::npos) {
        error.line += static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
        error.column = offset - last_break - 1;
    }
    return error;
}

}  // namespace vellara::json
