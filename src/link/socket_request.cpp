/*
 * Decides the reply and the console line for a request, touching nothing but the store it is
 * given. Each refusal pairs a reply for the client with a separate line to print; success prints
 * nothing.
 */
#include "link/socket_request.hpp"

namespace vellara::link {

namespace {
constexpr std::string_view query_prefix = "GET_";
}

bool is_query(std::string_view request) { return request.starts_with(query_prefix); }

// Call only when `is_query` holds: substr throws on a text shorter than the prefix. "GET_" alone
// gives an empty kind. The result is a view into `request`.
std::string_view query_kind(std::string_view request) { return request.substr(query_prefix.size()); }

SocketOutcome answer_query(const StoredMessages& store, std::string_view kind_text) {
    const auto type = parse_data_type(kind_text);
    if (!type) {
        return {"无效的数据类型: " + std::string(kind_text), "Failed to parse data type: " + type.error()};
    }
    const auto found = store.find(*type);
    if (found == store.end()) {
        const std::string name(data_type_name(*type));
        return {"请求的数据类型未找到: " + name, "No data found for type: " + name};
    }
    return {found->second.data, std::nullopt};
}

SocketOutcome refuse_unreadable(const json::Error& error) {
    const std::string description = error.describe();
    return {"无效的数据格式: " + description, "Failed to parse received data: " + description};
}

SocketOutcome store_post(StoredMessages& store, const SocketMessage& message) {
    const auto type = parse_data_type(message.type_);
    if (!type) {
        return {"无效的数据类型，无法存储: " + message.type_, "Failed to parse data type: " + type.error()};
    }
    // Reached only with a parsed kind, so a refused post leaves the store unchanged.
    store_socket_message(store, *type, message);
    return {"数据已存储", std::nullopt};
}

}  // namespace vellara::link
