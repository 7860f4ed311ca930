// One page call as it arrives over the bridge's message channel, read and
// checked before anything acts on it. The channel is reachable from every
// frame of every page a web view shows, so the text is outside input: its
// nesting is bounded before it is parsed, and only a call carrying the token
// that the shell gave its own pages counts as a call of the app's pages.
#pragma once

#include "shell/shell.hpp"

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vellara::shell {

// Deepest nesting of arrays and objects a call text may have. The call
// object is one level and its argument object a second; every argument the
// pages send is a text, a number, a flag or a list of texts, so 32 leaves
// ample room while keeping every later copy and conversion shallow.
inline constexpr std::size_t bridge_call_max_depth = 32;

// The refusal for any call that does not come from the app's own pages.
inline constexpr std::string_view foreign_call_refusal = "command access is limited to the application's own pages";

struct BridgeCall {
    std::string name;
    nlohmann::json args = nlohmann::json::object();
};

// Deepest nesting of arrays and objects in `text`, counted without parsing
// (brackets inside strings do not count). Stops counting once `limit` is
// passed, so a hostile text costs one pass at most.
std::size_t json_nesting_depth(std::string_view text, std::size_t limit);

// Reads a call text {"cmd": name, "args": {...}, "token": text}. A call
// without the expected token is refused with `foreign_call_refusal`; every
// other fault gets a text that says what is wrong with the call.
Result<BridgeCall> read_bridge_call(std::string_view text, std::string_view expected_token);

// A fresh random token for the bridge script of one web view: 32 bytes as
// hexadecimal text.
std::string new_bridge_token();

}  // namespace vellara::shell
