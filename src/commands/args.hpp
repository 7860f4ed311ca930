// Taking a command's arguments from the page's argument object. Arguments are
// taken one after the other; the first failure is kept as the rejection text
// and every later take is skipped (it returns an empty value).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellara::commands {

class ArgReader {
public:
    // `args` is the page's argument object; anything but an object counts as
    // an object without keys.
    ArgReader(std::string_view command, const nlohmann::json& args);
    // The reader keeps a reference to the object, so a temporary would dangle.
    ArgReader(std::string_view command, nlohmann::json&& args) = delete;

    std::string text(std::string_view key);
    std::int32_t i32(std::string_view key);
    bool flag(std::string_view key);
    std::vector<std::string> texts(std::string_view key);

    // The rejection text of the first failed argument, if any:
    // "invalid args `{key}` for command `{name}`: {detail}".
    [[nodiscard]] const std::optional<std::string>& error() const { return error_; }

private:
    const nlohmann::json* lookup(std::string_view key);
    void fail(std::string_view key, const std::string& detail);

    std::string command_;
    const nlohmann::json& args_;
    std::optional<std::string> error_;
};

// "{found}" description of a JSON value as the rejection texts give it:
// "null", "boolean `true`", "integer `5`", "floating point `5.0`",
// "string \"a\"", "sequence", "map".
std::string describe_value(const nlohmann::json& value);

}  // namespace vellara::commands
