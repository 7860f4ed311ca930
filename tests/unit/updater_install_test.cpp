/*
 * Runs install_update against ZIP packages, minisign signatures and a loopback download server,
 * then checks the files it leaves, the installer it starts and the error text it returns. The
 * fixture builds a package whose installer is a shell script; offer_serving publishes bytes at a
 * URL and pairs them with a signature, and the test passes that offer on together with settings_.
 * The installer is a process of its own, so tests learn that it ran through marker_, a file it
 * writes. After a refused install, an empty work_root_ shows that nothing was left behind.
 */
#include "test_limits.hpp"
#include "updater/check.hpp"
#include "updater/install.hpp"
#include "updater/work_folder.hpp"
#include "updater_test_support.hpp"

#include <gtest/gtest.h>
#include <chrono>
#include <thread>

using namespace vellara::testing;
using vellara::updater::check_for_update;
using vellara::updater::install_update;
using vellara::updater::Offer;
using vellara::updater::Settings;

namespace {

// Polls every 20 ms and returns false once hang_limit has passed, so a missing file fails the test
// instead of blocking it. Existence is tested before the clock, so a file that is already there
// gives true at once.
bool wait_for(const std::filesystem::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + hang_limit;
    while (!std::filesystem::exists(file)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// is_directory comes first because is_empty throws for a path that does not exist. A removed
// folder therefore gives false, which means that a refusal must also keep the folder itself.
bool is_empty_folder(const std::filesystem::path& folder) {
    return std::filesystem::is_directory(folder) && std::filesystem::is_empty(folder);
}

// A package whose installer records its arguments in a marker file, a key
// pair that signs it, and a server that serves it.
class UpdaterInstall : public ::testing::Test {
protected:
    void SetUp() override {
        key_ = make_minisign_key(folder_.path(), "trusted");
        other_key_ = make_minisign_key(folder_.path(), "other");
        // Made up front because is_empty_folder needs an existing folder, even after an install
        // that stopped before touching it.
        std::filesystem::create_directory(work_root_);
        // The script prints one argument per line into a .part file and renames it when that has
        // succeeded. The marker thus appears with its whole content, and a test that has seen it
        // through wait_for can read it straight away.
        const std::string installer = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + marker_.string() + ".part\" && mv \"" +
                                      marker_.string() + ".part\" \"" + marker_.string() + "\"\n";
        // The modes matter: a package without an executable file is refused, so the installer
        // carries 0100755 while the readme has 0100644.
        make_update_zip(package_, {{"readme.txt", "Vellara 1.3.0", 0100644}, {"vellara-setup", installer, 0100755}});
        settings_.current_version = "1.2.0";
        settings_.public_key = key_.public_base64();
        settings_.work_root = work_root_;
    }

    // Bytes and signature are taken as given, so a caller can pair a package with a signature that
    // does not fit it. The URL is the same in every call, so a later call replaces what an earlier
    // offer downloads.
    Offer offer_serving(const std::string& bytes, const std::string& signature_file) {
        server_.set("/ps/vellara-1.3.0.zip", {200, bytes, "application/zip"});
        return Offer{
            "1.3.0", std::nullopt, "", {server_.url("/ps/vellara-1.3.0.zip"), to_base64(signature_file), false}};
    }

    UpdaterTempFolder folder_;
    // The paths here are built from folder_, which must stay declared above them because members
    // are initialised in declaration order.
    std::filesystem::path work_root_ = folder_.path() / "work";
    std::filesystem::path package_ = folder_.path() / "vellara-1.3.0.zip";
    std::filesystem::path marker_ = folder_.path() / "installer-ran";
    MinisignKey key_;
    MinisignKey other_key_;
    Settings settings_;
    UpdateServer server_;
};

TEST_F(UpdaterInstall, AVerifiedPackageIsUnpackedAndItsInstallerStartedPassively) {
    for (const auto form : {SignForm::prehashed, SignForm::legacy}) {
        // The first round's marker would satisfy wait_for at once in the second round. Removing a
        // file that is not there, as in the first round, is not an error.
        std::filesystem::remove(marker_);
        const auto offer = offer_serving(read_bytes(package_), minisign_signature(key_, package_, form));
        const auto installed = install_update(settings_, offer);
        ASSERT_TRUE(installed.has_value()) << installed.error();
        ASSERT_TRUE(wait_for(marker_)) << "the installer did not run";
        EXPECT_EQ(read_bytes(marker_), "/P\n/R\n");
        EXPECT_EQ(installed->installer.filename(), "vellara-setup");
        EXPECT_EQ(installed->folder.parent_path(), work_root_);
        EXPECT_EQ(read_bytes(installed->folder / "package" / "readme.txt"), "Vellara 1.3.0");
        // Only the unpacked package stays; the downloaded archive is gone.
        std::vector<std::filesystem::path> left;
        for (const auto& item : std::filesystem::directory_iterator(installed->folder)) {
            left.push_back(item.path().filename());
        }
        EXPECT_EQ(left, std::vector<std::filesystem::path>{"package"});
    }
    const auto requests = server_.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().header("Accept"), "application/octet-stream");
}

// Each refusal installs nothing: no installer runs, nothing is unpacked and
// the work folder is left as it was.
TEST_F(UpdaterInstall, ASignatureThatDoesNotVerifyInstallsNothing) {
    const std::string bytes = read_bytes(package_);
    std::string flipped = bytes;
    // Changes one bit of the middle byte, so the length stays the same and the content alone
    // differs.
    flipped[flipped.size() / 2] ^= 0x01;
    const auto good = minisign_signature(key_, package_, SignForm::prehashed);
    // Both calls write the same .minisig file beside the package, but the text is returned by
    // value, so good keeps the first signature.
    const auto by_other = minisign_signature(other_key_, package_, SignForm::prehashed);
    auto edited = signature_lines(good);
    // Index 2 is the trusted comment line. The signature over the package stays valid, so the
    // refusal has to come from the check of the comment.
    edited[2] += " edited";

    struct Case {
        const char* name;
        std::string bytes;
        std::string signature;
        std::string error;
    };
    // Just the start of the message: the key ids that follow depend on the freshly made keys,
    // which is why the loop compares with starts_with.
    const std::string another_key = "the update was not installed: the update package was signed with another key";
    const Case cases[] = {
        {"flipped byte", flipped, good,
         "the update was not installed: the signature does not match the update package"},
        {"signature by another key", bytes, by_other, another_key},
        {"another key's signature under our key id", bytes, with_key_id_of(by_other, good),
         "the update was not installed: the signature does not match the update package"},
        {"wrong key id", bytes, with_key_id_of(good, by_other), another_key},
        {"edited trusted comment", bytes, join_lines(edited),
         "the update was not installed: the trusted comment of the update package's signature does not verify"},
    };
    for (const auto& c : cases) {
        const auto installed = install_update(settings_, offer_serving(c.bytes, c.signature));
        ASSERT_FALSE(installed.has_value()) << c.name;
        EXPECT_TRUE(installed.error().starts_with(c.error)) << c.name << ": " << installed.error();
        EXPECT_TRUE(is_empty_folder(work_root_)) << c.name;
    }
    // An installer started by mistake would write its marker a little later, so its absence is
    // tested after a pause. The marker is not removed between cases, so one look covers the whole
    // loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(std::filesystem::exists(marker_));
}

TEST_F(UpdaterInstall, ADownloadOrPackageFaultInstallsNothing) {
    const auto signature = minisign_signature(key_, package_, SignForm::prehashed);
    Offer missing = offer_serving(read_bytes(package_), signature);
    // No route is set for this path, so the server answers 404 while the signature stays good.
    missing.entry.url = server_.url("/ps/missing.zip");
    const auto not_found = install_update(settings_, missing);
    ASSERT_FALSE(not_found.has_value());
    EXPECT_EQ(not_found.error(), "the update package could not be downloaded: the server answered 404 Not Found");
    EXPECT_TRUE(is_empty_folder(work_root_));

    // Signed, but without an installer.
    const auto no_installer = folder_.path() / "empty.zip";
    make_update_zip(no_installer, {{"a.txt", "a", 0100644}, {"b.txt", "b", 0100644}});
    // The signature fits this package, so the install gets past verification and is refused for
    // the package's content.
    const auto unpacked = install_update(
        settings_, offer_serving(read_bytes(no_installer), minisign_signature(key_, no_installer, SignForm::legacy)));
    ASSERT_FALSE(unpacked.has_value());
    EXPECT_EQ(unpacked.error(), "the update package holds no installer: none of its files is executable");
    EXPECT_TRUE(is_empty_folder(work_root_));

    Settings no_key = settings_;
    no_key.public_key = "";
    EXPECT_EQ(install_update(no_key, offer_serving(read_bytes(package_), signature)).error(),
              "the updater's public key is not a minisign public key file");
    // The two requests are those for missing.zip and for the package without an installer. A third
    // would mean that the key was checked after the download.
    EXPECT_TRUE(server_.requests().size() == 2U) << "nothing is fetched without a key";
}

TEST_F(UpdaterInstall, AStalledPackageDownloadIsGivenUpAndLeavesNothing) {
    const auto offer = offer_serving(read_bytes(package_), minisign_signature(key_, package_, SignForm::prehashed));
    // Replaces the route that offer_serving has just set, at the same URL. The server sends the
    // head and about half of the body before it goes silent, so the transfer has begun when it
    // stalls.
    server_.set("/ps/vellara-1.3.0.zip", {200, read_bytes(package_), "application/zip", true});
    settings_.package_stall_time = std::chrono::seconds(1);
    // Only ends the test should the stall go unnoticed.
    settings_.package_timeout = std::chrono::seconds(60);
    const auto installed = install_update(settings_, offer);
    ASSERT_FALSE(installed.has_value());
    EXPECT_TRUE(installed.error().starts_with("the update package could not be downloaded: Timeout was reached"))
        << installed.error();
    EXPECT_NE(installed.error().find("too slow"), std::string::npos) << installed.error();
    EXPECT_TRUE(is_empty_folder(work_root_));
}

TEST_F(UpdaterInstall, TheWorkFolderIsRemovedByTheNextCheckOnceItsInstallerHasEnded) {
    // An installer that runs while the hold file is there: until the test
    // lets it end, or its folder goes (so it never outlives the test).
    const auto hold = folder_.path() / "hold-installer";
    write_bytes(hold, "");
    // The marker is made first, as a sign that the script is running. The loop then looks for the
    // hold file up to 1200 times with 0.05 s between looks, which limits the script to roughly 60
    // s.
    const std::string installer = "#!/bin/sh\n: > \"" + marker_.string() + "\"\nfor i in $(seq 1200); do [ -e \"" +
                                  hold.string() + "\" ] || exit 0; sleep 0.05; done\n";
    const auto package = folder_.path() / "waiting.zip";
    make_update_zip(package, {{"vellara-setup", installer, 0100755}});
    const auto offer = offer_serving(read_bytes(package), minisign_signature(key_, package, SignForm::prehashed));
    // Neither this folder nor the notes file comes from an install, so the clean-up must pass over
    // both.
    std::filesystem::create_directory(work_root_ / "other-folder");
    write_bytes(work_root_ / "notes.txt", "not ours to remove");

    auto installed = install_update(settings_, offer);
    ASSERT_TRUE(installed.has_value()) << installed.error();
    // Copied out because the result that holds the path is overwritten next.
    const auto folder = installed->folder;
    installed = std::unexpected(std::string("dropped"));  // as the program ends after the start
    ASSERT_TRUE(wait_for(marker_)) << "the installer did not run";

    // A 204 answer means that there is no update, and the check still succeeds; the work folder
    // has to be cleared in that case too.
    server_.set("/ps/auto_updater.json", {204, "", "application/json"});
    Settings checking = settings_;
    checking.endpoint = server_.url("/ps/auto_updater.json");
    ASSERT_TRUE(check_for_update(checking).has_value());
    EXPECT_TRUE(std::filesystem::exists(folder)) << "the installer still runs from it";

    std::filesystem::remove(hold);
    const auto deadline = std::chrono::steady_clock::now() + hang_limit;
    // The script may notice the missing hold file up to 0.05 s late, and a check made before it
    // ends leaves the folder. The check is therefore repeated until the folder is gone or the time
    // is up.
    while (std::filesystem::exists(folder) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(check_for_update(checking).has_value());
    }
    EXPECT_FALSE(std::filesystem::exists(folder)) << "the work folder stayed after its installer ended";
    EXPECT_TRUE(std::filesystem::exists(work_root_ / "notes.txt"));
    EXPECT_TRUE(std::filesystem::exists(work_root_ / "other-folder"));
}

}  // namespace
