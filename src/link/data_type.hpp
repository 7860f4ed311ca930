// The kinds of message that the store keeps, the latest one per kind.
#pragma once

#include "link/socket_message.hpp"

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

namespace vellara::link {

enum class DataType : std::uint8_t { selectionBounds = 0, addimage = 1, saveImagePath = 2 };

// The latest message of each kind; the store's content.
using StoredMessages = std::map<DataType, SocketMessage>;

// "selectionBounds", "addimage" or "saveImagePath", letter case as written.
std::string_view data_type_name(DataType type);

// The kind named by `text` in any letter case, nothing trimmed; otherwise
// "Unknown DataType: " followed by the text as received.
std::expected<DataType, std::string> parse_data_type(std::string_view text);

// Puts the message under its kind, replacing the previous one.
void store_socket_message(StoredMessages& store, DataType type, SocketMessage message);

}  // namespace vellara::link
