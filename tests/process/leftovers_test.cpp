// What a killed download or install leaves behind, and who removes it: each
// test kills a child with SIGKILL while its partial file or work folder
// exists, then checks that the next download into that folder, or the next
// start of the program, removes exactly that, and keeps what a download or
// install that still runs is writing.
#include "child_process.hpp"
#include "forked_worker.hpp"
#include "link/extension_installer.hpp"
#include "link/image_download.hpp"
#include "test_limits.hpp"
#include "unit/installer_test_support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

using namespace std::chrono_literals;
using vellara::testing::ChildProcess;
using vellara::testing::DownloadServer;
using vellara::testing::folder_names;
using vellara::testing::ForkedWorker;
using vellara::testing::hang_limit;
using vellara::testing::HttpConnection;
using vellara::testing::HttpRequest;
using vellara::testing::make_zip;
using vellara::testing::TempFolder;
using vellara::testing::TestHttpServer;
using vellara::testing::WorkerLine;
using vellara::testing::write_file;

namespace {

namespace fs = std::filesystem;

const std::string png_start("\x89PNG\r\n\x1a\n", 8);

// Names in `folder` that start with `prefix`.
std::set<std::string> names_starting(const fs::path& folder, const std::string& prefix) {
    std::set<std::string> names;
    for (const auto& name : folder_names(folder)) {
        if (name.starts_with(prefix)) {
            names.insert(name);
        }
    }
    return names;
}

// Waits until `folder` holds a name starting with `prefix` that `known` does
// not; gives it, or "" at the limit.
std::string wait_for_new_name(const fs::path& folder, const std::string& prefix, const std::set<std::string>& known) {
    const auto end = std::chrono::steady_clock::now() + hang_limit;
    while (std::chrono::steady_clock::now() < end) {
        for (const auto& name : names_starting(folder, prefix)) {
            if (!known.contains(name)) {
                return name;
            }
        }
        std::this_thread::sleep_for(5ms);
    }
    return "";
}

// ---- picture downloads ----

// Downloads the address it is sent into `folder` and answers "saved" or
// "failed" with the path or the error.
std::function<void(WorkerLine&)> downloader(const fs::path& folder) {
    return [folder](WorkerLine& test) {
        const std::string url = test.receive();
        auto saved = vellara::link::download_image(url, folder.string(), 10 * hang_limit);
        test.send(saved ? "saved " + *saved : "failed " + saved.error().text);
    };
}

TEST(Leftovers, APartialPictureOfAKilledDownloadIsRemovedByTheNextDownloadIntoItsFolder) {
    TempFolder root;
    const fs::path save = root.path() / "save";
    fs::create_directories(save);
    // The user's own files, one named almost like a partial download.
    write_file(save / ".download-foo.part", "the user's");
    write_file(save / "notes.txt", "the user's");

    // Forked before the server runs: the test has one thread until then.
    ForkedWorker killed(downloader(save));
    ForkedWorker live(downloader(save));
    ASSERT_TRUE(killed.started() && live.started()) << "a worker is forked only while the test runs one thread";

    // "/slow…" sends a picture's head and start, then waits until released.
    std::atomic<bool> released{false};
    TestHttpServer server([&released](const HttpRequest& request, HttpConnection& connection) {
        const std::string body = png_start + std::string(100000, 'p');
        if (!request.path().starts_with("/slow")) {
            connection.write(vellara::testing::http_answer(200, "OK", body));
            return;
        }
        connection.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nConnection: close\r\n\r\n" + body.substr(0, 4000));
        const auto end = std::chrono::steady_clock::now() + 10 * hang_limit;
        while (!released && !connection.stopping() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(5ms);
        }
        connection.write(body.substr(4000));
    });

    killed.send(server.url("/slow-killed.png"));
    const std::string abandoned = wait_for_new_name(save, ".download-", {".download-foo.part"});
    ASSERT_FALSE(abandoned.empty()) << "the download never wrote its partial file";
    killed.kill();
    EXPECT_TRUE(fs::exists(save / abandoned)) << "the kill itself removes nothing";

    live.send(server.url("/slow-live.png"));
    const std::string writing = wait_for_new_name(save, ".download-", {".download-foo.part", abandoned});
    ASSERT_FALSE(writing.empty()) << "the live download never wrote its partial file";

    // The next download into the folder: the killed one's partial file goes,
    // the live one's and the user's stay.
    auto saved = vellara::link::download_image(server.url("/whole.png"), save.string(), hang_limit);
    ASSERT_TRUE(saved.has_value()) << saved.error().text;
    EXPECT_FALSE(fs::exists(save / abandoned));
    EXPECT_TRUE(fs::exists(save / writing));
    EXPECT_TRUE(fs::exists(save / ".download-foo.part"));
    EXPECT_TRUE(fs::exists(save / "notes.txt"));

    // The live download goes on and lands beside the other.
    released = true;
    const auto answer = live.receive(hang_limit);
    ASSERT_TRUE(answer.has_value()) << "the live download never ended";
    EXPECT_TRUE(answer->starts_with("saved ")) << *answer;
    EXPECT_EQ(names_starting(save, "qmv_").size(), 2U);
    EXPECT_EQ(names_starting(save, ".download-"), std::set<std::string>{".download-foo.part"});
}

// ---- extension installs and the program's start ----

class InstallLeftovers : public ::testing::Test {
protected:
    // An install in a child: it tells the test when it reaches `stop_at`
    // and then waits there (until it is killed).
    std::function<void(WorkerLine&)> installer(vellara::link::InstallStep stop_at) const {
        return [this, stop_at](WorkerLine& test) {
            ::setenv("USERNAME", "tester", 1);
            const std::string base = test.receive();
            vellara::link::ExtensionSetup setup{
                .server_url = base,
                .temp_dir = temp_dir(),
                .users_root = users_root(),
                .list_processes = [] { return std::expected<std::string, std::string>("bash\n"); },
                .print = [](std::string_view) {},
            };
            setup.on_step = [&test, stop_at](vellara::link::InstallStep step) {
                if (step == stop_at) {
                    test.send("reached");
                    test.receive();
                }
            };
            auto outcome = vellara::link::download_file(setup);
            test.send(outcome ? *outcome : outcome.error());
        };
    }

    // Starts an install that stops at `step`; the worker stays alive there.
    static void run_to(ForkedWorker& worker, const std::string& base) {
        worker.send(base);
        const auto reached = worker.receive(hang_limit);
        ASSERT_EQ(reached, std::optional<std::string>("reached"));
    }

    fs::path temp_dir() const { return root_.path() / ("vellara-" + std::to_string(::geteuid())); }
    fs::path users_root() const { return root_.path() / "users"; }
    fs::path extensions() const {
        return users_root() / "tester" / "AppData" / "Roaming" / "Adobe" / "CEP" / "extensions";
    }

    void SetUp() override {
        fs::create_directories(temp_dir());
        fs::permissions(temp_dir(), fs::perms::owner_all);
        fs::create_directories(extensions() / "cep-plugin" / "CSXS");
        write_file(extensions() / "cep-plugin" / "CSXS" / "manifest.xml", "installed");
        // Things the program did not make, some named almost like its own.
        fs::create_directories(temp_dir() / "cep-plugin-notes");
        write_file(temp_dir() / "cep-plugin-notes" / "todo.txt", "the user's");
        fs::create_directories(extensions() / ".cep-plugin.new-notes");
        fs::create_directories(extensions() / "other-extension");
    }

    // Starts the program in the test's folders and lets it run past its
    // start-up sweep, which comes before it binds the message port.
    void start_program(bool development_switch) const {
        std::map<std::string, std::string> environment{
            {"TMPDIR", root_.str()},   {"HOME", root_.str()},  {"XDG_DATA_HOME", (root_.path() / "data").string()},
            {"PATH", "/usr/bin:/bin"}, {"USERNAME", "tester"}, {"VELLARA_USERS_ROOT", users_root().string()}};
        if (development_switch) {
            environment["APP_DEBUG"] = "";
        }
        ChildProcess program(VELLARA_BINARY, environment);
        EXPECT_TRUE(program.wait_for_line("服务器监听在 127.0.0.1:9313", hang_limit)) << program.output();
    }

    std::set<std::string> foreign_temp() const { return {"cep-plugin-notes"}; }

    TempFolder root_;
    const std::string package = make_zip({{"CSXS/", ""},
                                          {"CSXS/manifest.xml", "<new/>"},
                                          {"js/main.js", std::string(100000, 'j')},
                                          {"js/more.js", "more"}});
};

TEST_F(InstallLeftovers, WhatKilledInstallsLeftIsRemovedAtTheNextStart_Port9313) {
    ForkedWorker staged(installer(vellara::link::InstallStep::staged));
    ForkedWorker unpacking(installer(vellara::link::InstallStep::entry_unpacked));
    ASSERT_TRUE(staged.started() && unpacking.started()) << "a worker is forked only while the test runs one thread";
    DownloadServer server;
    server.put("/ps/cep-plugin.zxp", package);

    // Killed with its new copy in the staging folder, not yet in place.
    run_to(staged, server.base());
    staged.kill();
    EXPECT_EQ(names_starting(extensions(), ".cep-plugin.new-").size(), 2U) << "its staging folder and the user's";
    // Killed with the first entry unpacked.
    run_to(unpacking, server.base());
    unpacking.kill();
    EXPECT_TRUE(fs::exists(temp_dir() / "cep-plugin.zxp"));
    EXPECT_EQ(names_starting(temp_dir(), "cep-plugin-").size(), 2U) << "its unpack folder and the user's";

    start_program(false);
    auto temp_left = folder_names(temp_dir());
    EXPECT_EQ(std::set<std::string>(temp_left.begin(), temp_left.end()),
              (std::set<std::string>{"app.lock", "cep-plugin-notes"}));
    EXPECT_TRUE(fs::exists(temp_dir() / "cep-plugin-notes" / "todo.txt"));
    EXPECT_EQ(folder_names(extensions()),
              (std::vector<std::string>{".cep-plugin.new-notes", "cep-plugin", "other-extension"}));
    EXPECT_EQ(vellara::testing::read_file(extensions() / "cep-plugin" / "CSXS" / "manifest.xml"), "installed");
}

// Several instances run at once only with the development switch (the lock
// is skipped): a start then keeps what another instance's install writes.
TEST_F(InstallLeftovers, TheStartKeepsWhatRunningInstallsWrite_Port9313) {
    ForkedWorker staged(installer(vellara::link::InstallStep::staged));
    ForkedWorker unpacking(installer(vellara::link::InstallStep::entry_unpacked));
    ForkedWorker killed(installer(vellara::link::InstallStep::entry_unpacked));
    ASSERT_TRUE(staged.started() && unpacking.started() && killed.started());
    DownloadServer server;
    server.put("/ps/cep-plugin.zxp", package);

    // Two installs that stay in the middle of their work, and one killed
    // there: each starts with a sweep of its own, which must keep the
    // others' work too.
    run_to(staged, server.base());
    const auto staging = names_starting(extensions(), ".cep-plugin.new-");
    run_to(unpacking, server.base());
    const auto live_unpack = names_starting(temp_dir(), "cep-plugin-");
    EXPECT_EQ(live_unpack.size(), 3U) << "the two installs' unpack folders and the user's";
    run_to(killed, server.base());
    EXPECT_EQ(names_starting(temp_dir(), "cep-plugin-").size(), 4U);
    killed.kill();

    start_program(true);
    EXPECT_EQ(names_starting(temp_dir(), "cep-plugin-"), live_unpack);
    EXPECT_EQ(names_starting(extensions(), ".cep-plugin.new-"), staging);
    // The package name is one for all: the killed install's copy was the
    // last written there, and it goes.
    EXPECT_FALSE(fs::exists(temp_dir() / "cep-plugin.zxp"));

    // Once they are gone too, the next start removes their work as well.
    staged.kill();
    unpacking.kill();
    start_program(true);
    EXPECT_EQ(names_starting(temp_dir(), "cep-plugin-"), foreign_temp());
    EXPECT_EQ(names_starting(extensions(), ".cep-plugin.new-"), std::set<std::string>{".cep-plugin.new-notes"});
    EXPECT_EQ(vellara::testing::read_file(extensions() / "cep-plugin" / "CSXS" / "manifest.xml"), "installed");
}

}  // namespace
