/*
 * Checks the path from a server's JSON body to an offer: read_release parses and validates the
 * body, platform_entry picks the download for a platform, and offer_from compares versions and
 * builds the offer. check_rfc3339, which judges publication dates, is also tested directly. The
 * bodies are literals, so no server or file is needed. Error texts are compared whole, including
 * line and column, so a change of wording or of the place where a fault is noticed fails here.
 */
#include "updater/check.hpp"
#include "updater/release.hpp"
#include "updater/rfc3339.hpp"

#include <gtest/gtest.h>
#include <string>

using vellara::updater::check_rfc3339;
using vellara::updater::offer_from;
using vellara::updater::platform_entry;
using vellara::updater::read_release;

namespace {

TEST(UpdaterRelease, ReadsEveryFieldOfADescriptionWithPlatforms) {
    // In the raw string the \n of the notes is a JSON escape, which the reader must turn into a
    // real line break. The field "extra" is unknown to the reader and must not cause a refusal.
    const auto release = read_release(R"({
        "version": "1.3.0-beta.1", "notes": "修复问题\n<b>new</b>", "pub_date": "2024-05-01T12:30:00.25+08:00",
        "platforms": {
            "windows-x86_64": {"url": "https://dl.example/w.zip", "signature": "c2ln", "with_elevated_task": true},
            "linux-x86_64": {"url": "https://dl.example/l.zip", "signature": "bGlu"}
        },
        "extra": [1, 2]
    })");
    ASSERT_TRUE(release.has_value()) << release.error();
    EXPECT_EQ(release->version_text, "1.3.0-beta.1");
    EXPECT_EQ(release->notes, "修复问题\n<b>new</b>");
    // The date is kept as it was written, with its fraction and offset, and is not converted to
    // UTC.
    EXPECT_EQ(release->pub_date, "2024-05-01T12:30:00.25+08:00");
    const auto linux_entry = platform_entry(*release, "linux-x86_64");
    ASSERT_TRUE(linux_entry.has_value());
    EXPECT_EQ(linux_entry->url, "https://dl.example/l.zip");
    EXPECT_EQ(linux_entry->signature, "bGlu");
    // The Linux entry does not set this field, so false is the default.
    EXPECT_FALSE(linux_entry->with_elevated_task);
    EXPECT_TRUE(platform_entry(*release, "windows-x86_64").value().with_elevated_task);
    EXPECT_EQ(platform_entry(*release, "darwin-aarch64").error(),
              "the platform `darwin-aarch64` was not found on the response `platforms` object");
}

TEST(UpdaterRelease, TakesTheTopLevelEntryWithoutPlatformsAndNameForVersion) {
    // Here "name" stands in for "version", and a null "notes" counts the same as an absent one.
    const auto release = read_release(
        R"({"name": "2.0.0", "notes": null, "url": "http://127.0.0.1:1/p.zip", "signature": "c2ln", "with_elevated_task": false})");
    ASSERT_TRUE(release.has_value()) << release.error();
    EXPECT_EQ(release->version_text, "2.0.0");
    EXPECT_FALSE(release->notes.has_value());
    EXPECT_FALSE(release->pub_date.has_value());
    // Without "platforms" the top-level url and signature form the entry, and the platform name
    // asked for does not lead to a refusal.
    const auto entry = platform_entry(*release, "linux-x86_64");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->url, "http://127.0.0.1:1/p.zip");
}

// Bodies that do not fit the description, each with the text the check reports.
TEST(UpdaterRelease, RefusesBodiesThatDoNotFitWithTheReadersText) {
    struct Case {
        const char* body;
        const char* error;
    };
    // A url missing at the top level is reported as not set, without a position, while one missing
    // inside a platform entry is reported with line and column. Columns count from 1 and give the
    // place where the fault is noticed: a missing field at the closing brace (column 44 in the
    // body without a version), a duplicate at the end of the second key (column 27, after "name"),
    // and a wrong type at the end of the value (column 15, after 130).
    const Case cases[] = {
        {R"({"version": "1.3.0", "signature": "c2ln"})", "the `url` field was not set on the updater response"},
        {R"({"version": "1.3.0", "url": null, "signature": "c2ln"})",
         "the `url` field was not set on the updater response"},
        {R"({"version": "1.3.0", "url": "https://a/p.zip"})",
         "the `signature` field was not set on the updater response"},
        {R"({"version": "1.3.0", "pub_date": "yesterday", "url": "https://a/p.zip", "signature": "s"})",
         "invalid value for `pub_date`: expected a digit of the year at position 1"},
        {R"({"version": "1.3.0", "pub_date": "2023-02-29T00:00:00Z", "url": "https://a/p.zip", "signature": "s"})",
         "invalid value for `pub_date`: the day 29 is out of range for month 2"},
        {R"({"version": "1.3", "url": "https://a/p.zip", "signature": "s"})",
         "invalid value for `version`: unexpected end of input while parsing patch version number"},
        {R"({"version": "1.3.0", "url": "p.zip", "signature": "s"})", "invalid value for `url`: Bad scheme"},
        {R"({"url": "https://a/p.zip", "signature": "s"})", "missing field `version` at line 1 column 44"},
        {R"({"version": "1.3.0", "name": "1.4.0", "url": "https://a/p.zip", "signature": "s"})",
         "duplicate field `version` at line 1 column 27"},
        {R"({"version": 130, "url": "https://a/p.zip", "signature": "s"})",
         "invalid type: integer `130`, expected a string at line 1 column 15"},
        {R"({"version": "1.3.0", "url": "https://a/p.zip", "signature": "s", "with_elevated_task": "yes"})",
         "invalid type: string \"yes\", expected a boolean at line 1 column 92"},
        {R"({"version": "1.3.0", "platforms": {"linux-x86_64": {"signature": "s"}}})",
         "missing field `url` at line 1 column 69"},
        {R"({"version": "1.3.0", "platforms": []})",
         "invalid type: sequence, expected a map of platform entries at line 1 column 36"},
        {R"([])", "invalid type: sequence, expected an update release description at line 1 column 2"},
        {"", "EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& c : cases) {
        const auto release = read_release(c.body);
        ASSERT_FALSE(release.has_value()) << c.body;
        EXPECT_EQ(release.error(), c.error) << c.body;
    }
}

TEST(UpdaterRelease, ChecksPublicationDates) {
    // Covers the looser forms that must pass: small t and z, a space between date and time, second
    // 60, a leap day, and a fraction with a negative offset.
    for (const char* good : {"2024-05-01T12:30:00Z", "2024-02-29t23:59:60z", "2024-05-01 12:30:00.123456-05:30"}) {
        EXPECT_TRUE(check_rfc3339(good).has_value()) << good;
    }
    struct Case {
        const char* text;
        const char* error;
    };
    // Positions count from 1. In "2024-05-01T12:30:00.Z" the point is character 20, so the missing
    // digit is reported at 21; in the offset +0800 the sign is character 20 and the colon is
    // expected at 23. A text that ends too early gets a message without a position.
    const Case bad[] = {
        {"2024-05-01", "the text ends where 'T' between date and time was expected"},
        {"2024-13-01T00:00:00Z", "the month 13 is out of range"},
        {"2024-04-31T00:00:00Z", "the day 31 is out of range for month 4"},
        {"2024-05-01T24:00:00Z", "the hour 24 is out of range"},
        {"2024-05-01T12:30:00", "the text ends where 'Z' or a UTC offset was expected"},
        {"2024-05-01T12:30:00.Z", "expected a digit of the fraction of a second at position 21"},
        {"2024-05-01T12:30:00+0800", "expected ':' in the UTC offset at position 23"},
        {"2024-05-01T12:30:00Z trailing", "unexpected text after the date and time at position 21"},
    };
    for (const auto& c : bad) {
        const auto checked = check_rfc3339(c.text);
        ASSERT_FALSE(checked.has_value()) << c.text;
        EXPECT_EQ(checked.error(), c.error) << c.text;
    }
}

TEST(UpdaterRelease, OffersOnlyANewerVersionAndNeedsThisPlatformsEntry) {
    // Builds a release that differs in its version alone. value() throws if the body is refused,
    // so a broken fixture cannot pass as "no offer".
    const auto release_of = [](const std::string& version) {
        return read_release(R"({"version": ")" + version +
                            R"(", "pub_date": "2024-05-01T00:00:00Z", "url": "https://a/p.zip", "signature": "s"})")
            .value();
    };
    // The result has two layers: the outer one tells whether the check succeeded, the inner one
    // whether there is an offer. An equal version is a success without an offer.
    EXPECT_FALSE(offer_from(release_of("1.2.0"), "linux-x86_64", "1.2.0").value().has_value());
    // A pre-release ranks below its release, so 1.2.0-rc.1 is older than 1.2.0 although its text
    // is longer.
    EXPECT_FALSE(offer_from(release_of("1.2.0-rc.1"), "linux-x86_64", "1.2.0").value().has_value());
    const auto offer = offer_from(release_of("1.2.1"), "linux-x86_64", "1.2.0");
    // The outer layer is tested first, because the inner one may be read only when the check
    // succeeded.
    ASSERT_TRUE(offer.has_value() && offer->has_value());
    EXPECT_EQ((*offer)->version, "1.2.1");
    EXPECT_EQ((*offer)->date, "2024-05-01T00:00:00Z");
    EXPECT_EQ((*offer)->notes, "");

    // The missing entry fails the check even when nothing newer is offered.
    const auto other_platform =
        read_release(
            R"({"version": "1.2.0", "platforms": {"windows-x86_64": {"url": "https://a/w.zip", "signature": "s"}}})")
            .value();
    // Version 1.2.0 against 1.2.0 would give no offer, so this error shows that the entry is
    // looked up whatever the comparison says.
    EXPECT_EQ(offer_from(other_platform, "linux-x86_64", "1.2.0").error(),
              "the platform `linux-x86_64` was not found on the response `platforms` object");
}

}  // namespace
