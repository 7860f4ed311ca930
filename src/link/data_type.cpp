#include "link/data_type.hpp"

#include <array>
#include <utility>

namespace vellara::link {
namespace {

constexpr std::array<std::pair<DataType, std::string_view>, 3> names{{
    {DataType::selectionBounds, "selectionBounds"},
    {DataType::addimage, "addimage"},
    {DataType::saveImagePath, "saveImagePath"},
}};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when the text lower-cased equals the name lower-cased. Folding ASCII
// letters is enough for Unicode lower-casing here: the one non-ASCII
// character whose lower case is an ASCII letter is the Kelvin sign (to "k"),
// no kind name has a "k", and every other non-ASCII character stays
// non-ASCII and so matches no name.
bool equals_lowered(std::string_view text, std::string_view name) {
    if (text.size() != name.size()) {
        return false;
    }
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (ascii_lower(text[at]) != ascii_lower(name[at])) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string_view data_type_name(DataType type) {
    for (const auto& [known, name] : names) {
        if (known == type) {
            return name;
        }
    }
    return "unknown";
}

std::expected<DataType, std::string> parse_data_type(std::string_view text) {
    for (const auto& [type, name] : names) {
        if (equals_lowered(text, name)) {
            return type;
        }
    }
    return std::unexpected("Unknown DataType: " + std::string(text));
}

void store_socket_message(StoredMessages& store, DataType type, SocketMessage message) {
    store.insert_or_assign(type, std::move(message));
}

}  // namespace vellara::link
