// Checking a date and time written as RFC 3339 ("2024-05-01T12:30:00Z",
// "2024-05-01T12:30:00.5+08:00"), the form of a release's publication date.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace vellara::updater {

// Accepts "YYYY-MM-DD", "T" (or "t", or one space), "hh:mm:ss", an optional
// fraction ".d…", and "Z" (or "z") or an offset "+hh:mm"/"-hh:mm", every
// field in its range (the day within its month, leap years counted; second
// 60 for a leap second). Error: the reason, e.g. "the day 31 is out of range
// for month 4".
std::expected<void, std::string> check_rfc3339(std::string_view text);

}  // namespace vellara::updater
