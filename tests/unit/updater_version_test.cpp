/*
 * Pins down what parse_version accepts, how parsed versions compare and which text each refusal
 * gives. A parse yields either a version, which can be compared directly, or an error message
 * naming the part that failed. The messages are compared in full, so rewording one means changing
 * the table here too.
 */
#include "updater/version.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using vellara::updater::parse_version;

namespace {

// Each version is older than the next (semver.org's precedence example,
// plus numbers compared as numbers, not as text).
TEST(UpdaterVersion, OrdersByPrecedence) {
    // Fewer identifiers sort first (alpha before alpha.1), numbers before words (alpha.1 before
    // alpha.beta), and a pre-release before its release. As text, beta.11 would come before beta.2
    // and 1.10.0 before 1.2.0.
    const std::vector<std::string> ascending = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                                                "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                                                "1.2.0",        "1.2.1",         "1.10.0",           "2.0.0"};
    // Compares neighbours only; i + 1 keeps the second index inside the list.
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        const auto older = parse_version(ascending[i]);
        const auto newer = parse_version(ascending[i + 1]);
        // Stops here on a failed parse, since dereferencing a result without a value is undefined.
        ASSERT_TRUE(older.has_value()) << ascending[i];
        ASSERT_TRUE(newer.has_value()) << ascending[i + 1];
        EXPECT_LT(*older, *newer) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(*newer, *older) << ascending[i + 1] << " > " << ascending[i];
    }
}

TEST(UpdaterVersion, BuildMetadataDoesNotMakeAVersionNewer) {
    EXPECT_EQ(parse_version("1.2.0+build.7").value(), parse_version("1.2.0").value());
    // Equality ignores the metadata, yet it is kept, without its plus sign.
    EXPECT_EQ(parse_version("1.2.0+build.7").value().build, "build.7");
}

TEST(UpdaterVersion, RefusesTextsThatAreNotSemanticVersions) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"", "empty string, expected a semver version"},
        {"1.2", "unexpected end of input while parsing patch version number"},
        {"1", "unexpected end of input while parsing minor version number"},
        {"v1.2.0", "unexpected character 'v' while parsing major version number"},
        {"01.2.0", "invalid leading zero in major version number"},
        {"1.2.0.1", "unexpected character '.' after patch version number"},
        {"1.2.0-", "empty identifier segment in pre-release"},
        {"1.2.0-01", "invalid leading zero in pre-release identifier"},
        {"1.2.0-a_b", "unexpected character '_' in pre-release"},
        {"1.2.0+", "empty identifier segment in build metadata"},
        {"1.2.0 ", "unexpected character ' ' after patch version number"},
        {"99999999999999999999.0.0", "value of major version number is too large"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_version(c.text);
        ASSERT_FALSE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
}

}  // namespace
