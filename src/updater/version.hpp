// Semantic versions (semver.org 2.0.0) and their precedence, which decides
// whether an offered release is newer than the running program.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vellara::updater {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // dot-separated identifiers after "-"
    std::string build;                     // after "+"; plays no part in the order

    // Precedence: numbers first, then a version with a pre-release is older
    // than the same version without one; build metadata is ignored, so two
    // versions that differ only in it are equal here.
    friend std::strong_ordering operator<=>(const Version& a, const Version& b);
    friend bool operator==(const Version& a, const Version& b) { return std::is_eq(a <=> b); }
};

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]", nothing before or after. Error: why the
// text is not a semantic version, e.g. "unexpected end of input while
// parsing minor version number".
std::expected<Version, std::string> parse_version(std::string_view text);

}  // namespace vellara::updater
