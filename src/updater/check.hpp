// The update check: fetch the release description and decide whether it
// offers a version newer than the running one.
#pragma once

#include "updater/release.hpp"
#include "updater/settings.hpp"

#include <expected>
#include <optional>
#include <string>

namespace vellara::updater {

// An offered update, as the pages see it, with the package to install.
struct Offer {
    std::string version;              // as the description writes it
    std::optional<std::string> date;  // `pub_date`, when given
    std::string notes;                // empty when the description has none
    PlatformEntry entry;              // this platform's package
};

// The offer of a parsed description for this target key and running
// version; nothing when the offered version is not newer. Error: the
// target's entry is missing, or the running version is not a semantic
// version.
std::expected<std::optional<Offer>, std::string> offer_from(const Release& release, std::string_view target_key,
                                                            std::string_view current_version);

// Removes the work folders of installations that have ended (see
// work_folder.hpp), then GETs the endpoint (placeholders filled) with
// "Accept: application/json".
// 204: no update. Another 2xx: the body is the release description. Error:
// the network, a failure status, a description that does not fit, a
// missing target entry.
std::expected<std::optional<Offer>, std::string> check_for_update(const Settings& settings);

}  // namespace vellara::updater
