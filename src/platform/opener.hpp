// Opening a web address with the desktop's default handler (xdg-open).
// Only http and https addresses are opened: anything else could make the
// handler run a local program or open a local file on the page's behalf.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace vellara::platform {

// Accepts "http://" or "https://" (any letter case) followed by a host, with
// no blanks or control characters anywhere. Error: the refusal text.
std::expected<void, std::string> check_web_address(std::string_view url);

// Starts `xdg-open <url>` (found on PATH, argument vector, no shell) and waits
// up to `verdict_wait` for it to end. An exit status other than 0 is an error;
// still running after the wait counts as opened, because with some browsers
// xdg-open stays in the foreground for the browser's whole life. The process
// is reaped in the background either way.
std::expected<void, std::string> open_url(std::string_view url,
                                          std::chrono::milliseconds verdict_wait = std::chrono::seconds(2));

}  // namespace vellara::platform
