// Reading the argument object of a shell service call. Services take few
// arguments, each a text or a flag; a wrong one is rejected with a text that
// names the service and the key.
#pragma once

#include "shell/shell.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vellara::shell::gtk {

// Absent (or null) gives an empty optional; any other non-text is an error.
inline Result<std::optional<std::string>> optional_text(const std::string& service, const nlohmann::json& args,
                                                        const char* key) {
    if (!args.is_object() || !args.contains(key) || args[key].is_null()) {
        return std::optional<std::string>();
    }
    if (!args[key].is_string()) {
        return std::unexpected(service + " needs a text " + key);
    }
    return std::optional<std::string>(args[key].get<std::string>());
}

inline Result<std::string> required_text(const std::string& service, const nlohmann::json& args, const char* key) {
    auto text = optional_text(service, args, key);
    if (!text) {
        return std::unexpected(text.error());
    }
    if (!*text) {
        return std::unexpected(service + " needs a text " + key);
    }
    return std::move(**text);
}

}  // namespace vellara::shell::gtk
