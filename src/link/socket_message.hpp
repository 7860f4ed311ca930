// The message of the local socket: what a client posts, the payload of the
// `new-data` event and the reply of `get_last_received`.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace vellara::link {

struct SocketMessage {
    std::string type_;  // the kind of data, compared exactly by the pages
    std::string data;
    bool operator==(const SocketMessage&) const = default;
};

// JSON form with the keys in the order "type_", "data".
inline nlohmann::ordered_json to_json_value(const SocketMessage& message) {
    nlohmann::ordered_json out;
    out["type_"] = message.type_;
    out["data"] = message.data;
    return out;
}

// The printed form: SocketMessage { type_: "…", data: "…" }, each text quoted
// with quotes, backslashes and control characters escaped.
std::string debug_form(const SocketMessage& message);

}  // namespace vellara::link
