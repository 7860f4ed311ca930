// The editor and journal rows of the command table: how each runs, and the
// two editor commands that need no server, through dispatch.
#include "commands/dispatch.hpp"
#include "commands/table.hpp"
#include "fake_shell.hpp"
#include "installer_test_support.hpp"
#include "link/editor_settings.hpp"

#include <gtest/gtest.h>
#include <future>

using namespace vellara;
using vellara::testing::FakeApp;
using vellara::testing::read_file;
using vellara::testing::ScopedEnv;
using vellara::testing::TempFolder;

namespace {

// Sends one command without arguments through dispatch and returns its success flag and its value
// as JSON text, so a string value comes back in quotes.
std::pair<bool, std::string> run_sync(const std::string& name) {
    // Shared because the reply callback needs the promise for as long as the call that holds it
    // exists, and the call is moved into dispatch.
    auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    shell::Invocation call;
    call.name = name;
    call.app = std::make_shared<FakeApp>();
    call.reply = shell::Reply([promise](bool ok, const nlohmann::ordered_json& value) {
        promise->set_value({ok, value.dump()});
    });
    auto future = promise->get_future();
    commands::dispatch_command(std::move(call));
    // A synchronous command has replied before dispatch returns.
    EXPECT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready) << name;
    return future.get();
}

}  // namespace

// A row shows how its command runs by which of its two function fields is set, so the test looks
// only at those and calls nothing.
TEST(InstallerRows, EditorCommandsRunOnTheMainThreadAndJournalCommandsAsTasks) {
    for (const char* name : {"get_ps_status", "set_config_warn", "download_file", "check_update"}) {
        const commands::CommandRow* row = commands::find_command(name);
        ASSERT_NE(row, nullptr) << name;
        EXPECT_NE(row->sync, nullptr) << name;
    }
    for (const char* name :
         {"save_failed_request", "get_failed_requests", "remove_failed_request", "release_failed_requests"}) {
        const commands::CommandRow* row = commands::find_command(name);
        ASSERT_NE(row, nullptr) << name;
        EXPECT_NE(row->async, nullptr) << name;
    }
}

TEST(InstallerRows, SetConfigWarnWorksInTheProfileFolderAndAlwaysSucceeds) {
    TempFolder home;
    // Must be set before the command runs, so that it writes below the temporary folder and not in
    // the real profile.
    ScopedEnv redirected("HOME", home.str().c_str());
    const auto settings = link::editor_settings_path(home.path(), "2023");
    // Only the folder is made; the command has to create the settings file itself.
    std::filesystem::create_directories(settings.parent_path());
    EXPECT_EQ(run_sync("set_config_warn"), (std::pair<bool, std::string>{true, "\"success\""}));
    EXPECT_EQ(read_file(settings), "WarnRunningScripts 0\n");
}

// Either flag passes, so the result does not depend on the machine. What counts is a bare JSON
// boolean and not a quoted string.
TEST(InstallerRows, GetPsStatusRepliesAFlag) {
    const auto [ok, value] = run_sync("get_ps_status");
    EXPECT_TRUE(ok);
    EXPECT_TRUE(value == "true" || value == "false") << value;
}
