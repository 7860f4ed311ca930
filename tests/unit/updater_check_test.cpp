/*
 * Drives the update check over HTTP against a local server that serves canned descriptions, and
 * compares the offer or the exact error text that comes back. The settings point the check at that
 * server with 1.2.0 as the installed version, so a description counts as newer or not relative to
 * that number. Building the address and filling its placeholders are also tested directly, without
 * a server. A result has two layers: the outer one tells whether the check succeeded, the inner
 * one whether it found an update.
 */
#include "updater/check.hpp"
#include "updater/endpoint.hpp"
#include "updater_test_support.hpp"

#include <gtest/gtest.h>

using namespace vellara::testing;
using vellara::updater::check_for_update;
using vellara::updater::endpoint_address;
using vellara::updater::fill_placeholders;
using vellara::updater::Settings;
using vellara::updater::target_key;

namespace {

// The target may carry a query with placeholders; it is passed on unfilled, so the check itself
// has to fill it.
Settings settings_for(const UpdateServer& server, const std::string& target = "/ps/auto_updater.json") {
    Settings settings;
    settings.endpoint = server.url(target);
    settings.current_version = "1.2.0";
    return settings;
}

TEST(UpdaterCheck, BuildsTheEndpointAndItsPlaceholders) {
    EXPECT_EQ(endpoint_address("http://127.0.0.1:8790"), "http://127.0.0.1:8790/ps/auto_updater.json");
    // A base that ends in a slash must not yield a double slash: both this form and the one
    // without it give a single slash before ps.
    EXPECT_EQ(endpoint_address("https://dl.example/base/"), "https://dl.example/base/ps/auto_updater.json");
    // The version placeholder appears twice, in the path and in the query, so replacing just the
    // first occurrence would fail.
    EXPECT_EQ(fill_placeholders("https://a/{{target}}/{{arch}}/{{current_version}}?v={{current_version}}", "1.2.0",
                                "linux", "x86_64"),
              "https://a/linux/x86_64/1.2.0?v=1.2.0");
    // The key joins system and architecture with a hyphen, and the expected values tie these tests
    // to a 64-bit x86 Linux build.
    EXPECT_EQ(target_key(), "linux-x86_64");
}

// The edge cases of the check, each against the local server.
TEST(UpdaterCheck, AnswersEachDescriptionAsTheRulesSay) {
    struct Case {
        const char* name;
        UpdateServer::Route route;
        // Read only when error is empty; for a failing case its value has no effect.
        bool offered;
        std::string error;  // empty: the check succeeds
    };
    // These are bare members without braces, so the same text can be spliced into the top level of
    // a description or into an object under platforms.
    const std::string entry = R"("url": "http://127.0.0.1:1/p.zip", "signature": "c2ln")";
    const Case cases[] = {
        {"same version", {200, R"({"version": "1.2.0", )" + entry + "}"}, false, ""},
        {"newer version", {200, R"({"version": "1.2.1", "notes": "新功能", )" + entry + "}"}, true, ""},
        {"top-level url and signature",
         {200, R"({"version": "1.2.1", "url": "http://127.0.0.1:1/p.zip", "signature": "c2ln"})"},
         true,
         ""},
        {"platforms with this target",
         {200, R"({"version": "1.2.1", "platforms": {"linux-x86_64": {)" + entry + "}}}"},
         true,
         ""},
        {"no url",
         {200, R"({"version": "1.2.1", "signature": "c2ln"})"},
         false,
         "the `url` field was not set on the updater response"},
        {"platforms without this target",
         {200, R"({"version": "1.2.1", "platforms": {"windows-x86_64": {)" + entry + "}}}"},
         false,
         "the platform `linux-x86_64` was not found on the response `platforms` object"},
        {"204 without a body", {204, ""}, false, ""},
        {"bad pub_date",
         {200, R"({"version": "1.2.1", "pub_date": "2024-05-01", )" + entry + "}"},
         false,
         "invalid value for `pub_date`: the text ends where 'T' between date and time was expected"},
        {"failure status", {500, "down"}, false, "the update endpoint answered 500 Internal Server Error"},
        {"not JSON", {200, "<html>", "text/html"}, false, "expected value at line 1 column 1"},
    };
    for (const auto& c : cases) {
        // A fresh server for each case keeps routes and recorded requests from carrying over to
        // the next one.
        UpdateServer server;
        server.set("/ps/auto_updater.json", c.route);
        const auto checked = check_for_update(settings_for(server));
        if (!c.error.empty()) {
            ASSERT_FALSE(checked.has_value()) << c.name;
            EXPECT_EQ(checked.error(), c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(checked.has_value()) << c.name << ": " << checked.error();
        // The outer value is known to be present here, so this has_value() asks the inner layer:
        // version 1.2.0 and the 204 answer succeed with no offer, while 1.2.1 yields one.
        EXPECT_EQ(checked->has_value(), c.offered) << c.name;
    }
}

TEST(UpdaterCheck, AsksForJsonAtTheFilledAddressAndReportsTheOffer) {
    UpdateServer server;
    server.set("/ps/auto_updater.json",
               {200, R"({"version": "1.3.0", "notes": "修复若干问题", "pub_date": "2024-05-01T08:00:00Z",
                         "url": "http://127.0.0.1:1/p.zip", "signature": "c2ln"})"});
    const auto checked =
        check_for_update(settings_for(server, "/ps/auto_updater.json?v={{current_version}}&t={{target}}&a={{arch}}"));
    // The left side is tested first, so the inner layer is not read when the check failed; the
    // double dereference below relies on both being set.
    ASSERT_TRUE(checked.has_value() && checked->has_value());
    const auto& offer = **checked;
    EXPECT_EQ(offer.version, "1.3.0");
    EXPECT_EQ(offer.date, "2024-05-01T08:00:00Z");
    EXPECT_EQ(offer.notes, "修复若干问题");
    EXPECT_EQ(offer.entry.url, "http://127.0.0.1:1/p.zip");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].method, "GET");
    // The route above was set without a query, yet the recorded target includes it. Here target is
    // filled with linux alone, unlike the combined linux-x86_64 key used to look up platforms.
    EXPECT_EQ(requests[0].target, "/ps/auto_updater.json?v=1.2.0&t=linux&a=x86_64");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
}

TEST(UpdaterCheck, ReportsAnEndpointThatCannotBeReached) {
    Settings settings;
    // Port 1 is expected to have no listener, so the connection fails without a server being
    // started.
    settings.endpoint = "http://127.0.0.1:1/ps/auto_updater.json";
    settings.current_version = "1.2.0";
    const auto checked = check_for_update(settings);
    ASSERT_FALSE(checked.has_value());
    // Only the prefix is fixed; the rest is left open and is printed if the match fails.
    EXPECT_TRUE(checked.error().starts_with("the update endpoint could not be reached: ")) << checked.error();
}

}  // namespace
