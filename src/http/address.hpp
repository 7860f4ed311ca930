// Reading an address (an absolute URL) into its parts, with the same parser
// that the HTTP client uses for its requests.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace vellara::http {

struct Address {
    std::string scheme;  // lower case, e.g. "https"
    std::string host;
    std::string path;  // as written (still percent-encoded), "/" when the address has none
};

// Any absolute address, whatever its scheme. Error: the parser's description
// of the fault, e.g. "Bad scheme" or "Malformed input to a URL function".
std::expected<Address, std::string> parse_address(std::string_view url);

// True for the schemes the client fetches: "http" and "https".
bool is_fetchable_scheme(std::string_view scheme);

}  // namespace vellara::http
