// Reads a `SocketMessage` from the JSON text of a post: an object with the
// string fields "type_" and "data" in any order (other keys skipped, a field
// given twice refused), or an array of exactly two strings, `type_` first.
#pragma once

#include "json/error.hpp"
#include "link/socket_message.hpp"

#include <expected>
#include <string_view>

namespace vellara::link {

std::expected<SocketMessage, json::Error> read_socket_message(std::string_view text);

}  // namespace vellara::link
