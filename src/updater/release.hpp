// The update release description: the JSON document the update endpoint
// serves, read with every field rule, and the package entry for one target.
//
//   version (or name)   text, a semantic version             required
//   notes               text                                 optional
//   pub_date            text, an RFC 3339 date and time      optional
//   platforms           object: target key -> entry          optional
//   url, signature      the entry's fields at the top level  required when `platforms` is absent
//   with_elevated_task  true or false, default false         optional
//
// An entry holds `url` (an absolute address, required), `signature` (the
// Base64 text of a minisign signature file, required) and
// `with_elevated_task`. Optional fields may be null; unknown fields are
// ignored; a field given twice is refused.
#pragma once

#include "updater/version.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellara::updater {

struct PlatformEntry {
    std::string url;
    std::string signature;
    bool with_elevated_task = false;
};

struct Release {
    std::string version_text;  // as written, for the pages
    Version version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;  // as written; checked to be RFC 3339
    // Present when the description has `platforms`, in the order written.
    std::optional<std::vector<std::pair<std::string, PlatformEntry>>> platforms;
    // The top-level entry; present exactly when `platforms` is absent.
    std::optional<PlatformEntry> entry;
};

// Error: the reader's text for a body that does not fit, e.g. "missing field
// `version` at line 1 column 2", "the `url` field was not set on the updater
// response", "invalid value for `pub_date`: …".
std::expected<Release, std::string> read_release(std::string_view body);

// The entry for `target_key`: from `platforms` when present, else the
// top-level one. Error: "the platform `<key>` was not found on the response
// `platforms` object".
std::expected<PlatformEntry, std::string> platform_entry(const Release& release, std::string_view target_key);

}  // namespace vellara::updater
