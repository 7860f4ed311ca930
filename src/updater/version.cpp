/*
 * Parses version text strictly and orders the results. parse_version moves one string_view, rest,
 * from left to right: take_number and take_dot each cut what they accept off its front, so their
 * calls must follow the order of the text. What remains after the patch number is split at the
 * first "+", and split_identifiers checks each side that is present. Parsing also prepares the
 * comparison: compare_identifier relies on numeric identifiers having no leading zeros. The first
 * error stops the parse and is returned as text.
 */
#include "updater/version.hpp"

#include <algorithm>
#include <charconv>

namespace vellara::updater {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

bool all_digits(std::string_view text) { return !text.empty() && std::ranges::all_of(text, is_digit); }

// One of the three numbers, read from the front of `rest`.
std::expected<std::uint64_t, std::string> take_number(std::string_view& rest, std::string_view part) {
    // Digits are counted first and converted afterwards, so "10.2" gives 10 and leaves ".2", and a
    // sign or space is refused before from_chars sees it.
    std::size_t length = 0;
    while (length < rest.size() && is_digit(rest[length])) {
        ++length;
    }
    if (length == 0) {
        if (rest.empty()) {
            return std::unexpected("unexpected end of input while parsing " + std::string(part) + " version number");
        }
        return std::unexpected("unexpected character '" + std::string(1, rest.front()) + "' while parsing " +
                               std::string(part) + " version number");
    }
    // "0" alone passes; "01" does not.
    if (length > 1 && rest.front() == '0') {
        return std::unexpected("invalid leading zero in " + std::string(part) + " version number");
    }
    std::uint64_t value = 0;
    const auto [end, fault] = std::from_chars(rest.data(), rest.data() + length, value);
    // Only digits are converted, so the one failure left is a value above 18446744073709551615,
    // the largest 64-bit number.
    if (fault != std::errc()) {
        return std::unexpected("value of " + std::string(part) + " version number is too large");
    }
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    return value;
}

// The two errors name different parts: "1" ends before the minor number and says so, while "1x" is
// told of the 'x' after the major one.
std::expected<void, std::string> take_dot(std::string_view& rest, std::string_view next_part) {
    if (rest.empty()) {
        return std::unexpected("unexpected end of input while parsing " + std::string(next_part) + " version number");
    }
    if (rest.front() != '.') {
        return std::unexpected("unexpected character '" + std::string(1, rest.front()) + "' after " +
                               (next_part == "minor" ? std::string("major") : std::string("minor")) +
                               " version number, expected '.'");
    }
    rest.remove_prefix(1);
    return {};
}

// Dot-separated identifiers of a pre-release or build part.
std::expected<std::vector<std::string>, std::string> split_identifiers(std::string_view text, std::string_view part,
                                                                       bool numeric_rule) {
    std::vector<std::string> identifiers;
    for (;;) {
        const std::size_t dot = text.find('.');
        const std::string_view identifier = text.substr(0, dot);
        // Catches an empty text as well as "a..b" and "a.", since after a dot the loop always
        // looks for one more identifier.
        if (identifier.empty()) {
            return std::unexpected("empty identifier segment in " + std::string(part));
        }
        if (!std::ranges::all_of(identifier, is_identifier_char)) {
            const auto* const bad = std::ranges::find_if_not(identifier, is_identifier_char);
            return std::unexpected("unexpected character '" + std::string(1, *bad) + "' in " + std::string(part));
        }
        // With numeric_rule set, "01" is refused, but "0" and "0a" pass. Build metadata is split
        // without the rule, so "1.0.0+01" is valid.
        if (numeric_rule && all_digits(identifier) && identifier.size() > 1 && identifier.front() == '0') {
            return std::unexpected("invalid leading zero in " + std::string(part) + " identifier");
        }
        identifiers.emplace_back(identifier);
        if (dot == std::string_view::npos) {
            return identifiers;
        }
        text.remove_prefix(dot + 1);
    }
}

// Numeric identifiers are ordered by value without being converted, so they may be longer than any
// integer type holds: "9" is below "10" by length, "10" below "12" by text. A numeric identifier
// ranks below one that is not, so "1" comes before "alpha".
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    const bool a_numeric = all_digits(a);
    const bool b_numeric = all_digits(b);
    if (a_numeric && b_numeric) {
        // No leading zeros, so the longer number is the larger one.
        if (a.size() != b.size()) {
            return a.size() <=> b.size();
        }
        return a.compare(b) <=> 0;
    }
    if (a_numeric != b_numeric) {
        return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a.compare(b) <=> 0;
}

}  // namespace

std::strong_ordering operator<=>(const Version& a, const Version& b) {
    if (auto order = a.major <=> b.major; std::is_neq(order)) {
        return order;
    }
    if (auto order = a.minor <=> b.minor; std::is_neq(order)) {
        return order;
    }
    if (auto order = a.patch <=> b.patch; std::is_neq(order)) {
        return order;
    }
    if (a.pre_release.empty() != b.pre_release.empty()) {
        // A release ranks above its own pre-releases.
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    const std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (auto order = compare_identifier(a.pre_release[i], b.pre_release[i]); std::is_neq(order)) {
            return order;
        }
    }
    // When the shared identifiers are all equal, the longer list ranks higher: 1.0.0-alpha is
    // below 1.0.0-alpha.1. Two releases have empty lists and come out equal here.
    return a.pre_release.size() <=> b.pre_release.size();
}

std::expected<Version, std::string> parse_version(std::string_view text) {
    if (text.empty()) {
        return std::unexpected("empty string, expected a semver version");
    }
    std::string_view rest = text;
    Version version;
    auto major = take_number(rest, "major");
    if (!major) {
        return std::unexpected(major.error());
    }
    version.major = *major;
    if (auto dot = take_dot(rest, "minor"); !dot) {
        return std::unexpected(dot.error());
    }
    auto minor = take_number(rest, "minor");
    if (!minor) {
        return std::unexpected(minor.error());
    }
    version.minor = *minor;
    if (auto dot = take_dot(rest, "patch"); !dot) {
        return std::unexpected(dot.error());
    }
    auto patch = take_number(rest, "patch");
    if (!patch) {
        return std::unexpected(patch.error());
    }
    version.patch = *patch;

    // The plus is sought before the hyphen is looked at, so in "1.0.0+a-b" the hyphen belongs to
    // the build. Without a plus, before_build is all that is left.
    const std::size_t plus = rest.find('+');
    std::string_view before_build = rest.substr(0, plus);
    if (!before_build.empty()) {
        if (before_build.front() != '-') {
            return std::unexpected("unexpected character '" + std::string(1, before_build.front()) +
                                   "' after patch version number");
        }
        // For "1.0.0-" the text after the hyphen is empty, and split_identifiers refuses it.
        auto identifiers = split_identifiers(before_build.substr(1), "pre-release", true);
        if (!identifiers) {
            return std::unexpected(identifiers.error());
        }
        version.pre_release = std::move(*identifiers);
    }
    if (plus != std::string_view::npos) {
        const std::string_view build = rest.substr(plus + 1);
        // The identifiers are only checked; the build is stored whole because it is never
        // compared. A second plus, as in "1.0.0+a+b", fails this check.
        if (auto identifiers = split_identifiers(build, "build metadata", false); !identifiers) {
            return std::unexpected(identifiers.error());
        }
        version.build = std::string(build);
    }
    return version;
}

}  // namespace vellara::updater
