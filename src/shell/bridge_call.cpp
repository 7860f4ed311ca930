/*
 * Checks a page's message and turns it into a command name and an argument object, and makes the
 * tokens such messages must carry. read_bridge_call goes from the cheapest doubt to the last
 * detail: nesting, JSON form, token, then name and arguments, and the first failure decides the
 * refusal. The token comes before the name and arguments, so a foreign call learns nothing about
 * those.
 */
#include "shell/bridge_call.hpp"

#include <sodium.h>
#include <array>
#include <cstdio>
#include <stdexcept>

namespace vellara::shell {

// Tracks strings and backslashes so that brackets in texts are skipped: {"a":"[["} has depth 1. It
// does not match bracket kinds or validate anything; that is left to the parser. Past the limit it
// returns limit + 1 at once, not the true depth.
std::size_t json_nesting_depth(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            ++depth;
            if (depth > deepest) {
                deepest = depth;
                if (deepest > limit) {
                    return deepest;
                }
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A stray closing bracket at depth 0 is ignored, since lowering the unsigned count
            // would wrap it round.
            --depth;
        }
    }
    return deepest;
}

Result<BridgeCall> read_bridge_call(std::string_view text, std::string_view expected_token) {
    // Checked before parsing: nothing recursive ever sees a deep text.
    if (json_nesting_depth(text, bridge_call_max_depth) > bridge_call_max_depth) {
        return std::unexpected("the call's arguments are nested deeper than " + std::to_string(bridge_call_max_depth) +
                               " levels");
    }
    // With exceptions switched off, bad JSON comes back as a discarded value, tested next.
    auto call = nlohmann::json::parse(text, nullptr, false);
    if (call.is_discarded() || !call.is_object()) {
        return std::unexpected(std::string("a call must be a JSON object"));
    }
    const auto token = call.find("token");
    // The order matters: presence and type come before the text is read, and equal sizes before
    // sodium_memcmp, which reads that many bytes from both sides in constant time. An empty
    // expected token refuses every call, as an empty one sent by a page would otherwise match.
    if (expected_token.empty() || token == call.end() || !token->is_string() ||
        token->get_ref<const std::string&>().size() != expected_token.size() ||
        sodium_memcmp(token->get_ref<const std::string&>().data(), expected_token.data(), expected_token.size()) != 0) {
        return std::unexpected(std::string(foreign_call_refusal));
    }
    const auto name = call.find("cmd");
    if (name == call.end() || !name->is_string()) {
        return std::unexpected(std::string("a call must name its command as a text"));
    }
    BridgeCall out;
    out.name = name->get<std::string>();
    // Missing or null arguments leave the default empty object, so `args` is an object in every
    // returned call.
    if (const auto args = call.find("args"); args != call.end() && !args->is_null()) {
        if (!args->is_object()) {
            return std::unexpected("the arguments of " + out.name + " must be a JSON object");
        }
        out.args = std::move(*args);
    }
    return out;
}

std::string new_bridge_token() {
    // A repeated call returns 1, which is no failure; only a negative result is.
    if (sodium_init() < 0) {
        // No source of randomness: no page could be trusted with commands.
        throw std::runtime_error("libsodium could not be initialised");
    }
    std::array<unsigned char, 32> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes) {
        // Two digits and the NUL that snprintf adds; the padding keeps byte 10 as "0a", so the
        // token has 64 characters.
        std::array<char, 3> pair{};
        std::snprintf(pair.data(), pair.size(), "%02x", byte);
        text += pair.data();
    }
    return text;
}

}  // namespace vellara::shell
