// The head of an HTTP answer, and the answer with its body in memory.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellara::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Head {
    long status = 0;
    std::string reason;  // the server's reason phrase; empty over HTTP/2
    Headers headers;     // of the final answer, in the order received
    std::string url;     // the address that gave the final answer (after redirects)

    // The first header of that name, compared without letter case.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

struct Response {
    Head head;
    std::string body;
};

// The standard reason phrase of a status code ("Not Found" for 404); empty
// for a code without one.
std::string_view canonical_reason(long status);

// "<status> <reason>", the reason being the standard phrase of the code, or
// the server's own for a code without one, e.g. "404 Not Found"; just the
// code when neither exists.
std::string status_text(const Head& head);

}  // namespace vellara::http
