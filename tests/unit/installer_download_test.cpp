/*
 * Runs the whole extension install against a loopback server and a made-up users folder, then
 * compares the folders left on disk with the old and the new copy. A run fetches the package into
 * the temp folder, unpacks it there and puts the result in place of the installed copy. The tests
 * break one step at a time and expect the old copy to be whole afterwards, with no staging folder
 * beside it. Each test sets USERNAME first and changes the fixture's fields before calling run,
 * which reads them at that moment.
 */
#include "installer_test_support.hpp"
#include "link/extension_installer.hpp"

#include <gtest/gtest.h>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <thread>

using namespace vellara;
using vellara::testing::DownloadServer;
using vellara::testing::make_zip;
using vellara::testing::read_file;
using vellara::testing::ScopedEnv;
using vellara::testing::TempFolder;
using vellara::testing::write_file;

namespace {

// When the editor runs, this text is both the outcome and the one printed line.
const std::string close_editor = "请关闭Adobe Photoshop再继续安装插件！";

// Turns a folder into sorted lines, folders as "name/" and files as "name=content", so one
// comparison covers names and contents. Sorting is needed because directory iteration has no fixed
// order.
std::vector<std::string> tree(const std::filesystem::path& root) {
    std::vector<std::string> out;
    // Iterating a missing folder would throw; the marker gives a readable mismatch instead.
    if (!std::filesystem::exists(root)) {
        return {"<missing>"};
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string name = std::filesystem::relative(entry.path(), root).string();
        out.push_back(entry.is_directory() ? name + "/" : name + "=" + read_file(entry.path()).value_or("?"));
    }
    std::ranges::sort(out);
    return out;
}

// The copies share only the manifest's path, and with different content. An install that merged
// instead of replacing would leave old.js behind and match neither list.
const std::vector<std::string> old_copy = {"CSXS/", "CSXS/manifest.xml=old", "old.js=old"};
const std::vector<std::string> new_copy = {"CSXS/", "CSXS/manifest.xml=<new/>", "js/", "js/main.js=new"};

// A fixture with an old copy installed and a good package on the server. The paths are initialized
// from root, so root has to stay declared before them. The extensions path holds "tester", which
// is why the tests set USERNAME to that name.
struct Installer {
    TempFolder root;
    DownloadServer server;
    std::filesystem::path temp = root.path() / "tmp";
    std::filesystem::path extensions =
        root.path() / "users" / "tester" / "AppData" / "Roaming" / "Adobe" / "CEP" / "extensions";
    std::filesystem::path installed = extensions / "cep-plugin";
    // One process name per line, here without the editor. A test can put an error here to make the
    // listing itself fail.
    std::expected<std::string, std::string> processes = std::string("bash\nsystemd\n");
    std::vector<std::string> lines;
    // Long enough not to disturb the ordinary tests; the stall test lowers it to one second.
    std::chrono::milliseconds stall_time{std::chrono::seconds(30)};
    archive::ZipLimits unpack_limits = link::extension_package_limits;

    Installer() {
        std::filesystem::create_directories(temp);
        std::filesystem::create_directories(installed / "CSXS");
        write_file(installed / "CSXS" / "manifest.xml", "old");
        write_file(installed / "old.js", "old");
        // The package has no "js/" entry, so unpacking has to create that folder for js/main.js.
        // That file is also packed with bzip2 rather than the default deflate.
        server.put("/ps/cep-plugin.zxp",
                   make_zip({{"CSXS/", ""}, {"CSXS/manifest.xml", "<new/>"}, {"js/main.js", "new", ZIP_CM_BZIP2}}));
    }

    // Builds a new setup from the current fields on each call. Its callbacks hold a pointer to
    // this fixture, so the fixture must outlive the run.
    std::expected<std::string, std::string> run() {
        link::ExtensionSetup setup{
            .server_url = server.base(),
            .temp_dir = temp,
            .users_root = root.path() / "users",
            .list_processes = [this] { return processes; },
            .print = [this](std::string_view line) { lines.emplace_back(line); },
            .stall_time = stall_time,
            .unpack_limits = unpack_limits,
        };
        return link::download_file(setup);
    }

    [[nodiscard]] std::vector<std::string> extension_names() const { return names_in(extensions); }
    [[nodiscard]] std::vector<std::string> temp_names() const { return names_in(temp); }

    // Hidden names are included, so a leftover staging folder, whose name starts with a dot, would
    // show up in the comparisons.
    static std::vector<std::string> names_in(const std::filesystem::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::ranges::sort(names);
        return names;
    }
};

}  // namespace

TEST(InstallerDownload, InstallsTheNewPackageInPlaceOfTheOldCopyAndCleansUp) {
    ScopedEnv user("USERNAME", "tester");
    Installer installer;
    EXPECT_EQ(installer.run(), std::string("安装成功"));
    // An exact match also proves that old.js is gone.
    EXPECT_EQ(tree(installer.installed), new_copy);
    EXPECT_EQ(installer.extension_names(), std::vector<std::string>{"cep-plugin"});
    EXPECT_FALSE(std::filesystem::exists(installer.temp / "cep-plugin.zxp"));
    EXPECT_FALSE(std::filesystem::exists(installer.temp / "cep-plugin"));
    EXPECT_TRUE(installer.lines.empty());
}

TEST(InstallerDownload, FirstInstallCreatesTheExtensionsFolder) {
    ScopedEnv user("USERNAME", "tester");
    Installer installer;
    // Takes away the old copy together with every folder above it, so the install must create the
    // whole path down from the users folder.
    std::filesystem::remove_all(installer.root.path() / "users");
    EXPECT_EQ(installer.run(), std::string("安装成功"));
    EXPECT_EQ(tree(installer.installed), new_copy);
}

TEST(InstallerDownload, FilesOfAnEarlierUnpackAreNotInstalledAlong) {
    ScopedEnv user("USERNAME", "tester");
    Installer installer;
    // This is the folder the package is unpacked into. If it were not cleared first, stale.js
    // would be copied along and appear in the installed tree.
    std::filesystem::create_directories(installer.temp / "cep-plugin" / "js");
    write_file(installer.temp / "cep-plugin" / "js" / "stale.js", "from a larger package");
    EXPECT_EQ(installer.run(), std::string("安装成功"));
    EXPECT_EQ(tree(installer.installed), new_copy);
}

TEST(InstallerDownload, AnythingShortOfACompleteUnpackLeavesTheInstalledCopyAsItWas) {
    struct Case {
        std::string name;
        std::optional<std::string> package;  // none: the server answers its 404 page
        std::expected<std::string, std::string> processes;
        const char* user;
        // Not every stop is an error: a running editor and an empty package give their message as
        // a value, while the other rows give it as an error.
        std::expected<std::string, std::string> outcome;
        std::vector<std::string> printed;
        bool package_kept;  // the downloaded package stays in the temp folder
    };
    // The smallest valid ZIP: a 4-byte signature and 18 zero bytes, 22 in all. Unpacking it
    // succeeds but creates no folder, and the run then ends with the missing-file text.
    const std::string empty_zip = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    const std::vector<Case> cases = {
        {"editor running",
         std::nullopt,
         std::string("init\nPhotoshop.exe\n"),
         "tester",
         close_editor,
         {close_editor},
         true},
        {"helper running",
         std::nullopt,
         std::string("PhotoshopHelper.exe\n"),
         "tester",
         close_editor,
         {close_editor},
         true},
        {"error page",
         "",
         std::string("bash\n"),
         "tester",
         std::unexpected(std::string("Not a zip archive")),
         {},
         true},
        {"empty package",
         empty_zip,
         std::string("bash\n"),
         "tester",
         std::string("No such file or directory (os error 2)"),
         {},
         true},
        {"no USERNAME",
         std::nullopt,
         std::string("bash\n"),
         nullptr,
         std::unexpected(std::string("environment variable not found")),
         {},
         true},
        {"no process list",
         std::nullopt,
         std::unexpected(std::string("No such file or directory (os error 2)")),
         "tester",
         std::unexpected(std::string("No such file or directory (os error 2)")),
         {},
         true},
    };
    for (const Case& c : cases) {
        // A null user stands for an environment without USERNAME.
        ScopedEnv user("USERNAME", c.user);
        Installer installer;
        installer.processes = c.processes;
        // A row without a package keeps the fixture's good one, so its stop has another cause. An
        // empty string removes the package from the server, and other bytes replace it.
        if (c.package) {
            if (c.package->empty()) {
                installer.server.remove("/ps/cep-plugin.zxp");  // its 404 page is taken as the package
            } else {
                installer.server.put("/ps/cep-plugin.zxp", *c.package);
            }
        }
        EXPECT_EQ(installer.run(), c.outcome) << c.name;
        EXPECT_EQ(installer.lines, c.printed) << c.name;
        EXPECT_EQ(tree(installer.installed), old_copy) << c.name;
        // No staging folder may remain next to the installed copy.
        EXPECT_EQ(installer.extension_names(), std::vector<std::string>{"cep-plugin"}) << c.name;
        // The package is there even when the editor is running or USERNAME is missing, so the
        // download comes before those checks take effect.
        EXPECT_EQ(std::filesystem::exists(installer.temp / "cep-plugin.zxp"), c.package_kept) << c.name;
    }
}

TEST(InstallerDownload, UnreachableServerRejectsWithTheClientsText) {
    ScopedEnv user("USERNAME", "tester");
    Installer installer;
    std::string base;
    {
        // The server ends with this block, which leaves a well-formed address where it no longer
        // answers.
        DownloadServer gone;
        base = gone.base();
    }
    // Built by hand because the fixture's run would use its own live server.
    link::ExtensionSetup setup{
        .server_url = base,
        .temp_dir = installer.temp,
        .users_root = installer.root.path() / "users",
        .list_processes = [] { return std::expected<std::string, std::string>(""); },
        .print = [](std::string_view) {},
    };
    auto outcome = link::download_file(setup);
    ASSERT_FALSE(outcome.has_value());
    // Leaves out the first letter so that both "Connect" and "connect" match.
    EXPECT_NE(outcome.error().find("onnect"), std::string::npos) << outcome.error();
    EXPECT_EQ(tree(installer.installed), old_copy);
    EXPECT_FALSE(std::filesystem::exists(installer.temp / "cep-plugin.zxp"));
}

TEST(InstallerDownload, AStalledDownloadIsGivenUpAndTheInstalledCopyStays) {
    ScopedEnv user("USERNAME", "tester");
    // Shared with the thread below: if the wait times out, the test returns while the run may
    // still be using the fixture.
    auto installer = std::make_shared<Installer>();
    installer->server.stall("/ps/cep-plugin.zxp");
    installer->stall_time = std::chrono::seconds(1);
    // Run apart, so a download that never gives up fails the test instead
    // of holding it.
    auto outcome = std::make_shared<std::promise<std::expected<std::string, std::string>>>();
    // Detached, because joining would wait for the very download that may never end. The result
    // stays in the shared promise even if the run finishes before the future is taken.
    std::thread([installer, outcome] { outcome->set_value(installer->run()); }).detach();
    auto future = outcome->get_future();
    // Sixty seconds against a stall time of one leaves ample room for a slow machine.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the download never gave up";
    const auto result = future.get();
    ASSERT_FALSE(result.has_value()) << *result;
    EXPECT_NE(result.error().find("Timeout was reached"), std::string::npos) << result.error();
    EXPECT_EQ(tree(installer->installed), old_copy);
    // The server had already sent a few bytes of the body, so an empty folder means that the
    // partial file was removed too.
    EXPECT_EQ(installer->temp_names(), std::vector<std::string>{});
}

TEST(InstallerDownload, APackageBeyondTheUnpackLimitsIsRefusedAndTheInstalledCopyStays) {
    struct Case {
        std::string name;
        std::vector<vellara::testing::ZipEntry> entries;
        std::string error;
    };
    std::vector<vellara::testing::ZipEntry> many;
    // 21 entries, one more than the limit of 20 set below, with only 21 bytes of content, so the
    // size limit plays no part.
    for (int index = 0; index < 21; ++index) {
        many.push_back({"js/" + std::to_string(index) + ".js", "x"});
    }
    const std::vector<Case> cases = {
        // A few kilobytes that unpack to 8 MiB: a zip bomb in small.
        {"unpacks too large",
         {{"CSXS/manifest.xml", "<new/>"}, {"zeros.bin", std::string(std::size_t{8} << 20, '\0')}},
         "Archive unpacks to more bytes than allowed (at most 1048576)"},
        {"too many entries", many, "Archive holds more entries than allowed (at most 20)"},
    };
    for (const Case& c : cases) {
        ScopedEnv user("USERNAME", "tester");
        Installer installer;
        // The size limit is 1 << 20 = 1048576 bytes, and zeros.bin alone unpacks to eight times
        // that. Its package has just two entries, so each row breaks exactly one limit.
        installer.unpack_limits = {.max_entries = 20, .max_unpacked_bytes = std::uint64_t{1} << 20};
        installer.server.put("/ps/cep-plugin.zxp", make_zip(c.entries));
        EXPECT_EQ(installer.run(), std::unexpected(c.error)) << c.name;
        EXPECT_EQ(tree(installer.installed), old_copy) << c.name;
        EXPECT_EQ(installer.extension_names(), std::vector<std::string>{"cep-plugin"}) << c.name;
        // The package stays; nothing of its unpacking does.
        EXPECT_EQ(installer.temp_names(), std::vector<std::string>{"cep-plugin.zxp"}) << c.name;
    }
}

TEST(InstallerDownload, StagingCopiesLeftByAKilledInstallAreRemovedByTheNextOne) {
    ScopedEnv user("USERNAME", "tester");
    Installer installer;
    // Both kinds of leftover share the start ".cep-plugin.new-"; the second also ends in ".old".
    for (const char* leftover : {".cep-plugin.new-4242-17", ".cep-plugin.new-4242-18.old"}) {
        std::filesystem::create_directories(installer.extensions / leftover / "js");
        write_file(installer.extensions / leftover / "js" / "half.js", "half copied");
    }
    // Cleaning up must go by name, since this neighbour has to survive it.
    write_file(installer.extensions / "other-extension.txt", "not ours");
    EXPECT_EQ(installer.run(), std::string("安装成功"));
    EXPECT_EQ(tree(installer.installed), new_copy);
    EXPECT_EQ(installer.extension_names(), (std::vector<std::string>{"cep-plugin", "other-extension.txt"}));
}
