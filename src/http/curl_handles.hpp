// Owning handles for libcurl objects, and the library's one-time set-up.
// Private to src/http.
#pragma once

#include <curl/curl.h>
#include <memory>

namespace vellara::http {

// libcurl's global set-up, done once before the first handle is made (the
// library's own init is not safe to race on every build).
inline void ensure_curl_ready() {
    struct Setup {
        Setup() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    };
    static const Setup setup;
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

inline EasyHandle make_easy_handle() {
    ensure_curl_ready();
    return EasyHandle(curl_easy_init());
}

inline UrlHandle make_url_handle() {
    ensure_curl_ready();
    return UrlHandle(curl_url());
}

}  // namespace vellara::http
