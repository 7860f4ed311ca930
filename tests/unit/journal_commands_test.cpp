// The journal's three commands through the command table: arguments, the
// data folder they use, and the managed lock.
#include "commands/dispatch.hpp"
#include "fake_shell.hpp"
#include "journal/failed_requests.hpp"
#include "script_test_support.hpp"
#include "test_limits.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

using namespace vellara;
using vellara::testing::FakeApp;
using vellara::testing::FakeWindow;
using vellara::testing::hang_limit;
using vellara::testing::read_file;
using vellara::testing::TempFolder;

namespace {

// What a command replied, with the value as dumped JSON: a plain string therefore arrives with its
// quotes and escapes, and a reply without a value reads null.
struct Outcome {
    bool ok = false;
    std::string value;  // JSON text
    bool operator==(const Outcome&) const = default;
};

// Found by GoogleTest through the argument's namespace, so a failed comparison shows the reply
// instead of raw bytes.
void PrintTo(const Outcome& outcome, std::ostream* out) { *out << (outcome.ok ? "ok " : "rejected ") << outcome.value; }

// Points the data folder at a temporary one for the test's life.
class DataFolder {
public:
    // Remembers the old value before overwriting it; an unset variable leaves saved_ empty, which
    // the destructor tells apart from a variable set to an empty string.
    DataFolder() {
        if (const char* old = std::getenv("XDG_DATA_HOME")) {
            saved_ = old;
        }
        ::setenv("XDG_DATA_HOME", root_.str().c_str(), 1);
    }
    // A copy would put the environment back a second time, possibly while another test's folder is
    // in use.
    DataFolder(const DataFolder&) = delete;
    DataFolder& operator=(const DataFolder&) = delete;
    ~DataFolder() {
        if (saved_) {
            ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
    }
    // Spells out the path the commands are expected to use on their own; none of them is handed
    // it.
    [[nodiscard]] std::filesystem::path journal() const {
        return root_.path() / "com.brennick.lumbrex" / "failed_requests.json";
    }

private:
    TempFolder root_;
    std::optional<std::string> saved_;
};

// Runs a command as the page `window` shows now would call it (no window:
// a call from no page).
Outcome run_from(const std::shared_ptr<FakeApp>& app, const std::string& name, const std::string& args_json,
                 const std::shared_ptr<FakeWindow>& window) {
    // Shared with the reply callback, so a reply that comes after the wait has timed out still
    // finds a live promise.
    auto promise = std::make_shared<std::promise<Outcome>>();
    shell::Invocation call;
    call.name = name;
    call.args = nlohmann::json::parse(args_json);
    call.app = app;
    // Window and page are set together: the page is read at the moment of the call, so a later
    // change of page_load makes the next call come from another page.
    if (window) {
        call.window = window;
        call.page = window->page();
    }
    call.reply = shell::Reply([promise](bool ok, const nlohmann::ordered_json& value) {
        promise->set_value({ok, value.dump()});
    });
    // Taken before the dispatch, since the reply may come from another thread at any time after
    // it.
    auto future = promise->get_future();
    commands::dispatch_command(std::move(call));
    // A command that never replies becomes a failed comparison with "no outcome" instead of a test
    // run that hangs.
    if (future.wait_for(hang_limit) != std::future_status::ready) {
        return {false, "no outcome"};
    }
    return future.get();
}

Outcome run(const std::shared_ptr<FakeApp>& app, const std::string& name, const std::string& args_json) {
    return run_from(app, name, args_json, nullptr);
}

// The commands look the lock up in the app's managed state, so calls that are to share a journal
// must go through the same app.
std::shared_ptr<FakeApp> app_with_journal_lock() {
    auto app = std::make_shared<FakeApp>();
    app->manage(std::make_shared<journal::JournalLock>());
    return app;
}

}  // namespace

TEST(JournalCommands, SaveListAndRemoveThroughTheTable) {
    DataFolder data;
    auto app = app_with_journal_lock();
    // The message already quotes the path, and dumping it as JSON escapes those quotes again,
    // hence the doubled backslashes in the expected text.
    EXPECT_EQ(run(app, "get_failed_requests", "{}"),
              (Outcome{false, "\"File does not exist at path: \\\"" + data.journal().string() + "\\\"\""}));
    EXPECT_EQ(run(app, "save_failed_request", R"({"params":"{\"a\":1}"})"), (Outcome{true, "null"}));
    // The extra appHandle key is ignored, as is the unneeded params of the listing below.
    EXPECT_EQ(run(app, "save_failed_request", R"({"params":"b","appHandle":5})"), (Outcome{true, "null"}));
    // The first record is a text that happens to look like JSON; it comes back as a string with
    // escaped quotes, not as an object.
    EXPECT_EQ(run(app, "get_failed_requests", R"({"params":7})"), (Outcome{true, R"(["{\"a\":1}","b"])"}));
    EXPECT_EQ(run(app, "remove_failed_request", R"({"params":"{\"a\":1}"})"), (Outcome{true, "null"}));
    // This listing also settles the file for the read that follows: a removal may still be waiting
    // to be written, and a listing writes it first.
    EXPECT_EQ(run(app, "get_failed_requests", "{}"), (Outcome{true, R"(["b"])"}));

    const std::string text = read_file(data.journal()).value_or("");
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // One record, "b", is left, so the first match is its stamp. The key with its quotes and colon
    // is 12 characters long, and stoll stops at the closing brace.
    const auto stamp_at = text.find("\"timestamp\":");
    ASSERT_NE(stamp_at, std::string::npos) << text;
    // The stamp is in whole seconds, taken at the save a little earlier, so a few seconds of
    // difference are allowed.
    EXPECT_NEAR(std::stoll(text.substr(stamp_at + 12)), now, 5) << text;
}

TEST(JournalCommands, ArgumentsAreCheckedBeforeAnyFileStep) {
    DataFolder data;
    auto app = app_with_journal_lock();
    // A missing key and a null value are told apart: the first names the key, the second the type
    // found.
    EXPECT_EQ(run(app, "save_failed_request", "{}"),
              (Outcome{false, R"("invalid args `params` for command `save_failed_request`: )"
                              R"(command save_failed_request missing required key params")"}));
    EXPECT_EQ(run(app, "remove_failed_request", R"({"params":null})"),
              (Outcome{false, R"("invalid args `params` for command `remove_failed_request`: )"
                              R"(invalid type: null, expected a string")"}));
    // Even the folder must be absent, because a save that got past its arguments would have
    // created it.
    EXPECT_FALSE(std::filesystem::exists(data.journal().parent_path()));
}

// Each round starts a save and a removal on two threads with "old" stored beforehand. If one of
// them rewrote the file from a stale read, either the new record would vanish or "old" would come
// back.
TEST(JournalCommands, SaveAndRemovalStartedTogetherBothTakeEffect) {
    DataFolder data;
    auto app = app_with_journal_lock();
    ASSERT_EQ(run(app, "save_failed_request", R"({"params":"old"})"), (Outcome{true, "null"}));
    for (int round = 0; round < 10; ++round) {
        const std::string kept = "kept-" + std::to_string(round);
        auto saved = std::async(std::launch::async, run, app, "save_failed_request", R"({"params":")" + kept + "\"}");
        auto removed = std::async(std::launch::async, run, app, "remove_failed_request", R"({"params":"old"})");
        // Both replies are awaited before the listing, so it must show the effect of both calls,
        // whichever ran first.
        EXPECT_EQ(saved.get(), (Outcome{true, "null"}));
        EXPECT_EQ(removed.get(), (Outcome{true, "null"}));
        const Outcome listed = run(app, "get_failed_requests", "{}");
        EXPECT_NE(listed.value.find(kept), std::string::npos) << listed.value;
        // Searched with its quotes, so that just the whole text "old" matches.
        EXPECT_EQ(listed.value.find("\"old\""), std::string::npos) << listed.value;
        // Puts "old" back for the next round's removal; the kept records pile up meanwhile.
        ASSERT_EQ(run(app, "save_failed_request", R"({"params":"old"})"), (Outcome{true, "null"}));
    }
}

TEST(JournalCommands, WithoutTheManagedLockNothingIsTouched) {
    DataFolder data;
    auto app = std::make_shared<FakeApp>();
    // The command is rejected before it reaches the journal, so the folder is not created either.
    EXPECT_EQ(run(app, "save_failed_request", R"({"params":"a"})"), (Outcome{false, R"("state not managed")"}));
    EXPECT_FALSE(std::filesystem::exists(data.journal().parent_path()));
}

namespace {

// On Linux /proc/self/task has one entry per live thread of the process, which also counts threads
// the test did not start itself.
std::size_t thread_count() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

// Tells whether the journal was replaced: a rewrite puts a new file in place, which shows as
// another inode number. A missing file gives 0.
ino_t inode_of(const std::filesystem::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

}  // namespace

TEST(JournalCommands, ABurstOfCallsQueuesOnOneWorkerInsteadOfAThreadEach) {
    DataFolder data;
    auto app = app_with_journal_lock();
    // Lets the first call start whatever worker it needs, so that the baseline count taken next
    // already includes it.
    ASSERT_EQ(run(app, "save_failed_request", R"({"params":"warm-up"})"), (Outcome{true, "null"}));
    const std::size_t before = thread_count();

    constexpr int burst = 300;
    // Started all at once from one thread, then watched while they run.
    std::vector<std::shared_ptr<std::promise<Outcome>>> settled;
    // dispatch_command is called directly here, not through run(), which would wait for each reply
    // and never let a queue build up.
    for (int index = 0; index < burst; ++index) {
        auto promise = std::make_shared<std::promise<Outcome>>();
        settled.push_back(promise);
        shell::Invocation call;
        call.name = "save_failed_request";
        call.args = nlohmann::json{{"params", "record-" + std::to_string(index)}};
        call.app = app;
        // Each reply settles its own promise, so a lost or repeated reply cannot be hidden by
        // another call's.
        call.reply = shell::Reply([promise](bool ok, const nlohmann::ordered_json& value) {
            promise->set_value({ok, value.dump()});
        });
        commands::dispatch_command(std::move(call));
    }
    std::size_t most = thread_count();
    for (auto& promise : settled) {
        auto future = promise->get_future();
        // Samples the thread count every 5 ms while a reply is outstanding. Futures that are ready
        // at once add no sample, which is why one was taken right after the burst.
        while (future.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
            most = std::max(most, thread_count());
        }
        EXPECT_EQ(future.get(), (Outcome{true, "null"}));
    }
    // Four extra threads are allowed for unrelated ones; a thread per call could add up to 300.
    EXPECT_LE(most, before + 4) << "the calls started threads of their own";
    const Outcome listed = run(app, "get_failed_requests", "{}");
    // The last call queued is stored too, so the queue was worked through to its end.
    EXPECT_NE(listed.value.find("record-299"), std::string::npos);
}

TEST(JournalCommands, ResendingTheJournalWritesTheFileOnceNotOncePerRecord) {
    DataFolder data;
    auto app = app_with_journal_lock();
    constexpr int records = 40;
    for (int index = 0; index < records; ++index) {
        // The pieces join to {"params":"r0"}, {"params":"r1"} and so on up to r39.
        ASSERT_EQ(run(app, "save_failed_request", R"({"params":"r)" + std::to_string(index) + R"("})"),
                  (Outcome{true, "null"}));
    }
    // The pages' resend: list, then remove each record that went through,
    // one call after the other. Every rewrite puts a new file in place.
    std::set<ino_t> files_seen{inode_of(data.journal())};
    // Taken before the first removal, because the number of rewrites allowed below grows with the
    // time the removals take.
    const auto started = std::chrono::steady_clock::now();
    for (int index = 0; index < records; ++index) {
        ASSERT_EQ(run(app, "remove_failed_request", R"({"params":"r)" + std::to_string(index) + R"("})"),
                  (Outcome{true, "null"}));
        // The set keeps distinct inode numbers, so looking at an unchanged file again adds
        // nothing.
        files_seen.insert(inode_of(data.journal()));
        // Halfway, at index 20, r0 has long been removed while r39 is still to come, so the
        // listing must lack the one and hold the other.
        if (index == records / 2) {
            // Already gone for a listing, before any write.
            const Outcome listed = run(app, "get_failed_requests", "{}");
            EXPECT_EQ(listed.value.find("\"r0\""), std::string::npos) << listed.value;
            EXPECT_NE(listed.value.find("\"r39\""), std::string::npos) << listed.value;
        }
    }
    // The removals of a run are written together, 500 ms after its first
    // one (and before a listing): at most one rewrite for each 500 ms the
    // removals took, however slow the machine, never one for each removal.
    const auto runs = (std::chrono::steady_clock::now() - started) / std::chrono::milliseconds(500);
    // The division drops the fraction: removals that took 1.2 s give 2 runs and a limit of 7
    // files, the first one included. A rewrite per removal would come to about 41.
    EXPECT_LE(files_seen.size(), static_cast<std::size_t>(runs) + 5U) << "the file was rewritten for each removal";
    // The removals reach the file on their own shortly after.
    const auto deadline = std::chrono::steady_clock::now() + hang_limit;
    // Waits without listing, since a listing would itself write the removals. A file that cannot
    // be read compares unequal and is simply tried again.
    while (read_file(data.journal()) != "[]" && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Read once more after the loop, so that a timeout fails here and shows what the file held.
    EXPECT_EQ(read_file(data.journal()), "[]");
}

namespace {

// The main window and a chooser window, each showing its first page.
struct MainAndChooser {
    // Declared first because the two window members below are added to it while they are being
    // initialised.
    std::shared_ptr<FakeApp> app = app_with_journal_lock();
    std::shared_ptr<FakeWindow> main = app->add(std::make_shared<FakeWindow>("main", shell::PhysicalSize{400, 850}));
    std::shared_ptr<FakeWindow> chooser =
        app->add(std::make_shared<FakeWindow>("new_window", shell::PhysicalSize{800, 600}));
    // Different load numbers make the two pages distinct callers; a test changes a number to stand
    // for a reload.
    MainAndChooser() {
        main->page_load = 1;
        chooser->page_load = 2;
    }
};

// The listing expected for records from up to but not including to, in the order saved: 1 and 4
// give ["r1","r2","r3"].
std::string records_text(int from, int to) {
    nlohmann::json texts = nlohmann::json::array();
    for (int index = from; index < to; ++index) {
        texts.push_back("r" + std::to_string(index));
    }
    return texts.dump();
}

// Saves r0 to r(count-1) from no page. The function returns void because ASSERT needs that; a
// failure ends this helper, not the calling test.
void save_records(const std::shared_ptr<FakeApp>& app, int count) {
    for (int index = 0; index < count; ++index) {
        ASSERT_EQ(run(app, "save_failed_request", R"({"params":"r)" + std::to_string(index) + R"("})"),
                  (Outcome{true, "null"}));
    }
}

// The window matters here: the removal is made by the page that was handed the record.
Outcome remove_record(const std::shared_ptr<FakeApp>& app, int index, const std::shared_ptr<FakeWindow>& window) {
    return run_from(app, "remove_failed_request", R"({"params":"r)" + std::to_string(index) + R"("})", window);
}

}  // namespace

TEST(JournalCommands, TwoWindowsResendingAtOnceGetEachRecordOnce) {
    DataFolder data;
    MainAndChooser windows;
    save_records(windows.app, 14);
    // The main window's resend has the journal; the chooser, opened while
    // that resend waits for a slow collector, gets nothing of it.
    EXPECT_EQ(run_from(windows.app, "get_failed_requests", "{}", windows.main), (Outcome{true, records_text(0, 14)}));
    // Not an error but an empty list: the records exist, yet they are all out with the main
    // window.
    EXPECT_EQ(run_from(windows.app, "get_failed_requests", "{}", windows.chooser), (Outcome{true, "[]"}));
    // A record journaled during the resend goes to whoever asks next.
    ASSERT_EQ(run(windows.app, "save_failed_request", R"({"params":"r14"})"), (Outcome{true, "null"}));
    EXPECT_EQ(run_from(windows.app, "get_failed_requests", "{}", windows.chooser), (Outcome{true, R"(["r14"])"}));
    EXPECT_EQ(remove_record(windows.app, 14, windows.chooser), (Outcome{true, "null"}));
    // Ends the chooser's resend alone. The listing after the loop shows that this did not free
    // what the main window still holds.
    EXPECT_EQ(run_from(windows.app, "release_failed_requests", "{}", windows.chooser), (Outcome{true, "null"}));

    // The main window sends all but r5, which the collector refuses, and
    // ends its resend: r5 is free for the next one.
    for (int index = 0; index < 14; ++index) {
        if (index != 5) {
            EXPECT_EQ(remove_record(windows.app, index, windows.main), (Outcome{true, "null"}));
        }
    }
    // r5 is the one record left in the journal, and it stays with the main window until that
    // window releases it.
    EXPECT_EQ(run_from(windows.app, "get_failed_requests", "{}", windows.chooser), (Outcome{true, "[]"}));
    EXPECT_EQ(run_from(windows.app, "release_failed_requests", "{}", windows.main), (Outcome{true, "null"}));
    EXPECT_EQ(run_from(windows.app, "get_failed_requests", "{}", windows.chooser), (Outcome{true, R"(["r5"])"}));
}

TEST(JournalCommands, RecordsOfAResenderThatWentAwayAreHandedOutAgain) {
    {
        // The main window reloads in the middle of its resend: the new page
        // gets what the old one had not removed.
        DataFolder data;
        // Each half has its own block, so the second one begins with an empty data folder and
        // windows on their first pages.
        MainAndChooser windows;
        save_records(windows.app, 4);
        ASSERT_EQ(run_from(windows.app, "get_failed_requests", "{}", windows.main),
                  (Outcome{true, records_text(0, 4)}));
        ASSERT_EQ(remove_record(windows.app, 0, windows.main), (Outcome{true, "null"}));
        // The reload: same window, new page number, and no release from the old page, which had no
        // chance to send one.
        windows.main->page_load = 3;
        EXPECT_EQ(run_from(windows.app, "get_failed_requests", "{}", windows.main),
                  (Outcome{true, records_text(1, 4)}));
        // The three records now belong to the new page, so the reload did not open them to other
        // windows.
        EXPECT_EQ(run_from(windows.app, "get_failed_requests", "{}", windows.chooser), (Outcome{true, "[]"}));
        for (int index = 1; index < 4; ++index) {
            ASSERT_EQ(remove_record(windows.app, index, windows.main), (Outcome{true, "null"}));
        }
    }
    {
        // The chooser is closed in the middle of its resend: the main
        // window's next resend gets the rest.
        DataFolder data;
        MainAndChooser windows;
        save_records(windows.app, 4);
        ASSERT_EQ(run_from(windows.app, "get_failed_requests", "{}", windows.chooser),
                  (Outcome{true, records_text(0, 4)}));
        ASSERT_EQ(remove_record(windows.app, 0, windows.chooser), (Outcome{true, "null"}));
        // While the chooser is open its share stays taken, even though it has removed just one
        // record so far.
        EXPECT_EQ(run_from(windows.app, "get_failed_requests", "{}", windows.main), (Outcome{true, "[]"}));
        // Closing takes the place of a release: the next listing, from the other window, finds r1
        // to r3 free.
        windows.chooser->closed = true;
        EXPECT_EQ(run_from(windows.app, "get_failed_requests", "{}", windows.main),
                  (Outcome{true, records_text(1, 4)}));
    }
}

// The release finds the lock the same way the other commands do, so it is rejected with the same
// text rather than replying null.
TEST(JournalCommands, ReleaseWithoutTheManagedLockIsRejected) {
    auto app = std::make_shared<FakeApp>();
    EXPECT_EQ(run(app, "release_failed_requests", "{}"), (Outcome{false, R"("state not managed")"}));
}
