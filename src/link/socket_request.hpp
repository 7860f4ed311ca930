// What one socket request asks and what it is answered, apart from the
// socket, the locks and the relay: a "GET_" query or a posted message.
#pragma once

#include "json/error.hpp"
#include "link/data_type.hpp"
#include "link/socket_message.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vellara::link {

// The reply text for the client and the line to print, if any.
struct SocketOutcome {
    std::string reply;
    std::optional<std::string> printed;
};

// A query is "GET_" (these four characters exactly) followed by the kind text.
bool is_query(std::string_view request);
std::string_view query_kind(std::string_view request);

// Answers a query from the stored messages; the store lock is held.
SocketOutcome answer_query(const StoredMessages& store, std::string_view kind_text);

// Refuses a post that is not a `SocketMessage`.
SocketOutcome refuse_unreadable(const json::Error& error);

// Stores a relayed post under its kind, or refuses to store it when its
// `type_` names no kind; the store lock is held.
SocketOutcome store_post(StoredMessages& store, const SocketMessage& message);

}  // namespace vellara::link
