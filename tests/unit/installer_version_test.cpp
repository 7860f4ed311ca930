/*
 * Runs the update check against a throwaway server and a temporary user profile, and compares its
 * reply, "installed;offered", with the expected one. A table of cases drives it: for each, a fresh
 * VersionCheck is filled with the offered version file and the installed manifest, run once, and
 * judged by its outcome and printed lines. The installed side depends on the USERNAME variable, so
 * the variable is set before the table runs and removed for the last check.
 */
#include "installer_test_support.hpp"
#include "link/extension_version.hpp"

#include <gtest/gtest.h>
#include <cstdlib>
#include <optional>

using namespace vellara;
using vellara::testing::DownloadServer;
using vellara::testing::ScopedEnv;
using vellara::testing::TempFolder;
using vellara::testing::write_file;

namespace {

struct VersionCheck {
    TempFolder root;
    DownloadServer server;
    std::filesystem::path manifest = root.path() / "users" / "tester" / "AppData" / "Roaming" / "Adobe" / "CEP" /
                                     "extensions" / "cep-plugin" / "CSXS" / "manifest.xml";
    std::vector<std::string> lines;

    // The print sink captures this and appends to lines, so the setup must not outlive the
    // fixture; it is built and used up within the call.
    std::expected<std::string, std::string> run() {
        link::ExtensionSetup setup{
            .server_url = server.base(),
            .temp_dir = root.path(),
            .users_root = root.path() / "users",
            .list_processes = {},
            .print = [this](std::string_view line) { lines.emplace_back(line); },
        };
        return link::check_update(setup);
    }
};

const std::string manifest_102 =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    "\n<ExtensionManifest Version=\"7.0\" ExtensionBundleId=\"com.example.panel\" ExtensionBundleVersion=\"1.0.2\">"
    "<ExtensionList/></ExtensionManifest>";

}  // namespace

TEST(InstallerVersion, RepliesInstalledAndOfferedVersions) {
    struct Case {
        std::string name;
        std::optional<std::string> version_file;  // none: the server's 404 page
        std::optional<std::string> manifest;      // none: no installed extension
        std::expected<std::string, std::string> outcome;
        // False does not mean that no manifest exists: empty, non-UTF-8, damaged and DOCTYPE
        // manifests print nothing either.
        bool found;  // "Manifest file found" printed
    };
    // An unknown side of the reply stays empty: the JSON number 103 is not a string, giving
    // "1.0.2;", and a missing manifest gives ";1.0.3". The prefixed attribute
    // x:ExtensionBundleVersion does not count as a version. In the damaged manifest, offset 29 is
    // the final > of its 30 bytes.
    const std::vector<Case> cases = {
        {"both known", R"({"psVersion":"1.0.3"})", manifest_102, std::string("1.0.2;1.0.3"), true},
        {"number offered", R"({"psVersion":103})", manifest_102, std::string("1.0.2;"), true},
        {"no member", R"({"other":"1.0.3"})", manifest_102, std::string("1.0.2;"), true},
        {"not an object", R"(["1.0.3"])", manifest_102, std::string("1.0.2;"), true},
        {"nothing installed", R"({"psVersion":"1.0.3"})", std::nullopt, std::string(";1.0.3"), false},
        {"empty manifest", R"({"psVersion":"1.0.3"})", "", std::string(";1.0.3"), false},
        {"manifest not UTF-8", R"({"psVersion":"1.0.3"})", "<a ExtensionBundleVersion=\"\xff\"/>",
         std::string(";1.0.3"), false},
        {"root without version", R"({"psVersion":"2"})", "<ExtensionManifest Version=\"7.0\"/>", std::string(";2"),
         true},
        {"namespaced attribute", R"({"psVersion":"2"})", "<m x:ExtensionBundleVersion=\"9\"/>", std::string(";2"),
         true},
        {"document type", R"({"psVersion":"1.0.3"})",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE m [<!ENTITY e \"1.0.9\">]>\n<m ExtensionBundleVersion=\"&e;\"/>",
         std::unexpected(std::string("document type declarations are not allowed")), false},
        {"damaged manifest", R"({"psVersion":"1.0.3"})", "<m ExtensionBundleVersion=\"1\">",
         std::unexpected(std::string("Start-end tags mismatch at offset 29")), false},
        {"version file not JSON", std::nullopt, manifest_102,
         std::unexpected(std::string("expected value at line 1 column 1")), false},
    };
    // Held in an optional so that the variable can be given back before the scope ends, ahead of
    // the check without a user.
    std::optional<ScopedEnv> user;
    user.emplace("USERNAME", "tester");
    for (const Case& c : cases) {
        // A new fixture per case keeps one case's manifest, served file and lines out of the next.
        VersionCheck check;
        if (c.version_file) {
            check.server.put("/ps/zxp_updater.json", *c.version_file);
        }
        if (c.manifest) {
            std::filesystem::create_directories(check.manifest.parent_path());
            write_file(check.manifest, *c.manifest);
        }
        const auto outcome = check.run();
        EXPECT_EQ(outcome, c.outcome) << c.name << ": " << (outcome ? *outcome : "rejected " + outcome.error());
        EXPECT_EQ(check.lines, c.found ? std::vector<std::string>{"Manifest file found"} : std::vector<std::string>{})
            << c.name;
    }
    user.reset();
    ScopedEnv no_user("USERNAME", nullptr);
    VersionCheck check;
    check.server.put("/ps/zxp_updater.json", R"({"psVersion":"1"})");
    // The server does offer a version here, yet the missing user name rejects the whole check
    // instead of leaving the installed side empty.
    EXPECT_EQ(check.run(), std::unexpected(std::string("environment variable not found")));
}
