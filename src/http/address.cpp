/*
 * Splits an address with libcurl's URL parser and copies the parts into plain strings, so no
 * libcurl memory leaves these functions.
 */
#include "http/address.hpp"

#include "http/curl_handles.hpp"

namespace vellara::http {
namespace {

std::expected<std::string, CURLUcode> part(CURLU* url, CURLUPart which) {
    char* text = nullptr;
    const CURLUcode rc = curl_url_get(url, which, &text, 0);
    if (rc != CURLUE_OK) {
        return std::unexpected(rc);
    }
    std::string out(text);
    curl_free(text);
    return out;
}

}  // namespace

std::expected<Address, std::string> parse_address(std::string_view url) {
    if (url.find('\0') != std::string_view::npos) {
        return std::unexpected(std::string(curl_url_strerror(CURLUE_MALFORMED_INPUT)));
    }
    auto handle = make_url_handle();
    if (!handle) {
        return std::unexpected(std::string(curl_url_strerror(CURLUE_OUT_OF_MEMORY)));
    }
    const std::string text(url);
    // The flag lets schemes through that libcurl cannot fetch; callers decide about those with
    // is_fetchable_scheme.
    if (const CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
        rc != CURLUE_OK) {
        return std::unexpected(std::string(curl_url_strerror(rc)));
    }
    Address address;
    auto scheme = part(handle.get(), CURLUPART_SCHEME);
    if (!scheme) {
        return std::unexpected(std::string(curl_url_strerror(scheme.error())));
    }
    address.scheme = std::move(*scheme);
    // Only the scheme is required: a part that cannot be read here leaves its field empty.
    if (auto host = part(handle.get(), CURLUPART_HOST)) {
        address.host = std::move(*host);
    }
    if (auto path = part(handle.get(), CURLUPART_PATH)) {
        address.path = std::move(*path);
    }
    if (address.path.empty()) {
        address.path.push_back('/');
    }
    return address;
}

// Compares exactly, so it expects the lower-case scheme that parse_address gives.
bool is_fetchable_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

}  // namespace vellara::http
