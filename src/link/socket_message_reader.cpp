/*
 * Turns JSON text into a message in two steps: the whole text is parsed into a document first,
 * then the kind of its top value picks the object or the array reader. Each failure returns at
 * once as a `json::Error`, and the original text is passed along to the error builders.
 */
#include "link/socket_message_reader.hpp"

#include "json/fields.hpp"
#include "json/reader.hpp"

#include <array>
#include <optional>
#include <utility>

namespace vellara::link {
namespace {

constexpr std::string_view struct_name = "struct SocketMessage";
constexpr std::string_view two_elements = "struct SocketMessage with 2 elements";

// Fields are checked in the order written, so the first fault in the text
// is the one reported.
std::expected<SocketMessage, json::Error> from_object(std::string_view text, const json::Value& object) {
    std::optional<std::string> type;
    std::optional<std::string> data;
    for (const json::Member& member : object.members) {
        std::optional<std::string>* field = nullptr;
        if (member.key == "type_") {
            field = &type;
        } else if (member.key == "data") {
            field = &data;
        } else {
            continue;
        }
        // Tested before the value is read: for {"data":"x","data":1} the repeated key is reported,
        // not the number.
        if (field->has_value()) {
            return std::unexpected(json::duplicate_field(text, member));
        }
        auto value = json::string_value(text, member.value);
        if (!value) {
            return std::unexpected(std::move(value.error()));
        }
        *field = std::move(*value);
    }
    // Absence can be judged only after all members are seen. With both fields missing, "type_" is
    // the one reported.
    if (!type) {
        return std::unexpected(json::missing_field(text, object, "type_"));
    }
    if (!data) {
        return std::unexpected(json::missing_field(text, object, "data"));
    }
    return SocketMessage{std::move(*type), std::move(*data)};
}

std::expected<SocketMessage, json::Error> from_array(std::string_view text, const json::Value& array) {
    SocketMessage message;
    const std::array<std::string*, 2> fields = {&message.type_, &message.data};
    // Elements are read before the length is judged as a whole. ["a"] fails at index 1 with length
    // 1, while [1,"b","c"] fails on its first element, not on its length of 3.
    for (std::size_t index = 0; index < 2; ++index) {
        if (index >= array.items.size()) {
            return std::unexpected(json::invalid_length(text, array, index, two_elements));
        }
        auto value = json::string_value(text, array.items[index]);
        if (!value) {
            return std::unexpected(std::move(value.error()));
        }
        *fields.at(index) = std::move(*value);
    }
    // Only a longer array can still fail here, since a shorter one has returned inside the loop.
    if (array.items.size() != 2) {
        return std::unexpected(json::invalid_length(text, array, array.items.size(), two_elements));
    }
    return message;
}

}  // namespace

std::expected<SocketMessage, json::Error> read_socket_message(std::string_view text) {
    auto document = json::read_document(text);
    if (!document) {
        return std::unexpected(std::move(document.error()));
    }
    switch (document->kind) {
        case json::Kind::object:
            return from_object(text, *document);
        case json::Kind::array:
            return from_array(text, *document);
        default:
            return std::unexpected(json::invalid_type(text, *document, struct_name));
    }
}

}  // namespace vellara::link
