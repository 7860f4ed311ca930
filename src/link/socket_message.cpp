/*
 * Builds the printed form of a message by passing each text through `json::quote_text`.
 */
#include "link/socket_message.hpp"

#include "json/quoted.hpp"

namespace vellara::link {

std::string debug_form(const SocketMessage& message) {
    return "SocketMessage { type_: " + json::quote_text(message.type_) + ", data: " + json::quote_text(message.data) +
           " }";
}

}  // namespace vellara::link
