/*
 * Exercises the journal's file operations directly, without the command table. Each test gets a
 * Journal of its own, whose helpers pass the same path, lock and line sink to the functions under
 * test, while put() and text() go straight to the file. There are two ways to remove: remove()
 * rewrites the file before it returns, whereas drop() notes the removal and leaves the writing to
 * a later list, save or write_pending_removals call. The rest covers damaged, missing and replaced
 * files and calls from several threads.
 */
#include "journal/failed_requests.hpp"
#include "journal/journal_format.hpp"
#include "script_test_support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cstdlib>
#include <thread>

using namespace vellara;
using vellara::testing::read_file;
using vellara::testing::TempFolder;
using vellara::testing::write_file;

namespace {

// A journal in a fresh data folder, with the lines its operations print.
struct Journal {
    // Must stay ahead of file, whose initial value is built from this folder's path.
    TempFolder root;
    std::filesystem::path file = root.path() / "data" / "com.brennick.lumbrex" / "failed_requests.json";
    // One lock for the life of the journal: a drop and the write that completes it have just the
    // path and this lock in common.
    journal::JournalLock lock;
    std::vector<std::string> lines;
    // Captures this, so a Journal must stay where it was built; a copy's sink would still fill the
    // first one's lines.
    journal::LineSink print = [this](std::string_view line) { lines.emplace_back(line); };

    // The time is a parameter, not read from the clock, so stamps and the names of files set aside
    // can be compared exactly.
    std::expected<void, std::string> save(const std::string& params, std::uint64_t now = 1700000000) {
        return journal::save_failed_request(file, params, now, lock, print);
    }
    std::expected<std::vector<std::string>, std::string> list() {
        return journal::get_failed_requests(file, lock, print);
    }
    std::expected<void, std::string> remove(const std::string& params) {
        return journal::remove_failed_request(file, params, lock);
    }
    // True means the caller has to arrange a write; false means no new one is needed, for instance
    // because one is pending already.
    std::expected<bool, std::string> drop(const std::string& params) {
        return journal::drop_failed_request(file, params, lock);
    }
    // Writes past the lock and the journal functions, as another program would, and creates the
    // folder that a first save would otherwise make.
    void put(const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        write_file(file, text);
    }
    // The marker is no valid journal, so a file that cannot be read never passes for an empty one.
    std::string text() { return read_file(file).value_or("<missing>"); }
    // Every name in the data folder, sorted.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
            out.push_back(entry.path().filename().string());
        }
        // Directory iteration has no fixed order, so the names are sorted before they are
        // compared.
        std::ranges::sort(out);
        return out;
    }
};

// Adds quotes but escapes nothing, so it suits paths without quotes or backslashes; the test with
// an odd name spells its text out.
std::string quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

}  // namespace

TEST(JournalStore, FirstSaveCreatesTheFolderAndFileAndPrintsItsLines) {
    Journal journal;
    ASSERT_TRUE(journal.save("hello", 1712345678));
    const std::string expected = R"([{"params":"hello","timestamp":1712345678}])";
    EXPECT_EQ(journal.text(), expected);
    // The printed lines and their order are part of what is checked: path, number of records, the
    // text, then the JSON as written.
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"path: " + journal.file.string(), "failed_requests: 1",
                                                       "failed_requests: hello", "json: " + expected}));
    // No temporary file may be left beside the journal after a save.
    EXPECT_EQ(journal.names(), std::vector<std::string>{"failed_requests.json"});

    // Drops the save's lines so that the next comparison sees the listing's alone.
    journal.lines.clear();
    ASSERT_EQ(journal.list(), std::vector<std::string>{"hello"});
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"Attempting to read from path: " + quoted(journal.file),
                                                       "File content: " + expected}));
}

TEST(JournalStore, KeepsTextsByteForByteInOrder) {
    Journal journal;
    // Holds a newline, a tab, backslashes, quotes and non-ASCII text: the file has the first four
    // escaped, and the listing must give back the original bytes.
    const std::string odd = "line\nfeed \\ back \"quote\" \t日志";
    ASSERT_TRUE(journal.save("first", 1));
    ASSERT_TRUE(journal.save(odd, 2));
    EXPECT_EQ(journal.text(), R"([{"params":"first","timestamp":1},)"
                              R"({"params":"line\nfeed \\ back \"quote\" \t日志","timestamp":2}])");
    EXPECT_EQ(journal.list(), (std::vector<std::string>{"first", odd}));
}

TEST(JournalStore, RemovalDropsEveryEqualRecordAndRewritesTheRest) {
    Journal journal;
    // The two "dup" records differ in stamp and extra key, yet both go, because the text alone
    // decides. The pair that remains is rewritten as an object.
    journal.put(R"([{"params":"dup","timestamp":1},["other",2],{"params":"dup","timestamp":3,"x":true}])");
    ASSERT_TRUE(journal.remove("dup"));
    EXPECT_EQ(journal.text(), R"([{"params":"other","timestamp":2}])");

    // A text that is not stored: same records, written in the file's own form.
    journal.put(R"([ ["other", 2], {"x":1,"timestamp":3,"params":"b"} ])");
    // Removing a text that is not stored succeeds and still rewrites the file, which loses its
    // spacing and the extra key.
    ASSERT_TRUE(journal.remove("dupe"));
    EXPECT_EQ(journal.text(), R"([{"params":"other","timestamp":2},{"params":"b","timestamp":3}])");
    // Equal means every byte: a prefix or a different case is another text.
    ASSERT_TRUE(journal.remove("othe"));
    ASSERT_TRUE(journal.remove("Other"));
    EXPECT_EQ(journal.list(), (std::vector<std::string>{"other", "b"}));
}

TEST(JournalStore, ListingReadsTheFileAsItStands) {
    struct Case {
        std::string content;
        std::expected<std::vector<std::string>, std::string> listed;
    };
    // The byte 0xff fails as a read error, before any parsing, while an empty file is read and
    // then fails as JSON.
    const Case cases[] = {
        {"[]", std::vector<std::string>{}},
        {R"([{"params":"a","timestamp":1,"x":"y"}])", std::vector<std::string>{"a"}},
        {R"([["text",5]])", std::vector<std::string>{"text"}},
        {"", std::unexpected("Failed to parse JSON: EOF while parsing a value at line 1 column 0")},
        {R"([{"params":"a","timestamp":-1}])",
         std::unexpected("Failed to parse JSON: invalid value: integer `-1`, expected u64 at line 1 column 29")},
        {"[\"\xff\"]", std::unexpected("Failed to read file: stream did not contain valid UTF-8")},
    };
    for (const Case& c : cases) {
        Journal journal;
        journal.put(c.content);
        EXPECT_EQ(journal.list(), c.listed) << c.content;
        // With no removals waiting, a listing leaves the file alone, even one it cannot parse.
        EXPECT_EQ(journal.text(), c.content) << "listing changed the file";
    }
}

TEST(JournalStore, ExtraKeysAndPairRecordsAreRewrittenAsPlainObjectsByTheNextSave) {
    Journal journal;
    journal.put(R"([{"params":"a","timestamp":1,"x":"y"},["text",5]])");
    ASSERT_TRUE(journal.save("new", 9));
    EXPECT_EQ(journal.text(),
              R"([{"params":"a","timestamp":1},{"params":"text","timestamp":5},{"params":"new","timestamp":9}])");
    EXPECT_EQ(journal.lines[1], "failed_requests: 3");
}

TEST(JournalStore, MissingJournalIsReportedByListingAndRemoval) {
    Journal journal;
    // Listing checks for the file and names the path; removal reports the system's error for the
    // failed read instead.
    EXPECT_EQ(journal.list(), std::unexpected("File does not exist at path: " + quoted(journal.file)));
    EXPECT_EQ(journal.remove("a"),
              std::unexpected(std::string("Failed to read file: No such file or directory (os error 2)")));
    // Neither call may create the folder; that is left to a save.
    EXPECT_FALSE(std::filesystem::exists(journal.file.parent_path()));
}

TEST(JournalStore, QuotedPathEscapesBackslashesAndQuotes) {
    Journal journal;
    // On Linux a backslash is an ordinary character in a file name, so the message has to escape
    // it as well as the quote.
    journal.file = journal.root.path() / "we\"ird\\name.json";
    EXPECT_EQ(journal.list(),
              std::unexpected("File does not exist at path: \"" + journal.root.str() + "/we\\\"ird\\\\name.json\""));
}

TEST(JournalStore, UnreadableJournalIsKeptAsideBeforeASaveStartsAfresh) {
    struct Case {
        std::string content;
        bool kept;  // an empty file holds nothing worth keeping
    };
    const Case cases[] = {
        {R"([{"params":"a","timestamp":-1}])", true},
        {"not json", true},
        {"[\"\xff\"]", true},
        {"", false},
    };
    // The save succeeds in all four cases. What differs is whether the old content moves to a file
    // named after the save's time, here .unreadable-1700000000.
    for (const Case& c : cases) {
        Journal journal;
        journal.put(c.content);
        ASSERT_TRUE(journal.save("new", 1700000000)) << c.content;
        EXPECT_EQ(journal.text(), R"([{"params":"new","timestamp":1700000000}])");
        const std::filesystem::path aside = journal.file.string() + ".unreadable-1700000000";
        if (c.kept) {
            EXPECT_EQ(read_file(aside), c.content);
            EXPECT_EQ(journal.names(),
                      (std::vector<std::string>{"failed_requests.json", "failed_requests.json.unreadable-1700000000"}));
        } else {
            // The empty file is replaced without a copy being put aside.
            EXPECT_EQ(journal.names(), std::vector<std::string>{"failed_requests.json"});
        }
    }
}

TEST(JournalStore, TwoUnreadableJournalsInOneSecondAreBothKept) {
    Journal journal;
    journal.put("first broken");
    ASSERT_TRUE(journal.save("a", 7));
    journal.put("second broken");
    // The same second gives the same name, so the second file gets the ending -2 instead of
    // overwriting the first.
    ASSERT_TRUE(journal.save("b", 7));
    EXPECT_EQ(read_file(journal.file.string() + ".unreadable-7"), "first broken");
    EXPECT_EQ(read_file(journal.file.string() + ".unreadable-7-2"), "second broken");
    // "a" is gone from the listing because its journal was replaced by the second broken one, and
    // the save of "b" started from nothing.
    EXPECT_EQ(journal.list(), std::vector<std::string>{"b"});
}

// Unlike a save, a removal has no new record to protect, so it reports the parse error and neither
// resets the journal nor puts it aside.
TEST(JournalStore, UnparsableJournalIsLeftAsItIsByARemoval) {
    Journal journal;
    journal.put("[1]");
    EXPECT_EQ(
        journal.remove("a"),
        std::unexpected(std::string(
            "Failed to parse JSON: invalid type: integer `1`, expected struct FailedRequest at line 1 column 2")));
    EXPECT_EQ(journal.text(), "[1]");
}

TEST(JournalStore, FolderThatCannotBeCreatedRejectsTheSaveWithTheErrorRecord) {
    Journal journal;
    // A plain file named data blocks the folder path, so creating the folder fails with error 20,
    // not a directory.
    write_file(journal.root.path() / "data", "a file where the folder should be");
    EXPECT_EQ(journal.save("a"), std::unexpected(std::string("Failed to create file: Os { code: 20, kind: "
                                                             "NotADirectory, message: \"Not a directory\" }")));
    // The folder comes before the first printed line, so a save that fails there prints nothing.
    EXPECT_TRUE(journal.lines.empty());
}

TEST(JournalStore, LeftoversOfAKilledReplacementAreCleared) {
    Journal journal;
    ASSERT_TRUE(journal.save("a", 1));
    // Imitates a replacement cut off halfway; the next save has to remove this file although it
    // did not create it.
    write_file(journal.file.string() + ".tmp-abc123", "half");
    ASSERT_TRUE(journal.save("b", 2));
    EXPECT_EQ(journal.names(), std::vector<std::string>{"failed_requests.json"});
}

TEST(JournalStore, ConcurrentSavesAndRemovalsLoseNoRecord) {
    Journal journal;
    // The usual sink would append to lines from many threads at once, which a vector does not
    // allow without a lock.
    journal.print = [](std::string_view) {};
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(journal.save("gone-" + std::to_string(round)));
    }
    // Each save races with the removal of an earlier text: whichever runs
    // first, the saved record stays and the removed one goes.
    std::vector<std::thread> workers;
    for (int round = 0; round < 20; ++round) {
        // round is captured by value because the loop changes it while the threads run; journal
        // may be a reference since all threads are joined before it goes.
        workers.emplace_back([&journal, round] { EXPECT_TRUE(journal.save("kept-" + std::to_string(round))); });
        workers.emplace_back([&journal, round] { EXPECT_TRUE(journal.remove("gone-" + std::to_string(round))); });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    auto listed = journal.list();
    ASSERT_TRUE(listed.has_value());
    // The threads store the records in any order, so both lists are sorted. They sort as text,
    // with "kept-10" before "kept-2".
    std::ranges::sort(*listed);
    std::vector<std::string> expected;
    for (int round = 0; round < 20; ++round) {
        expected.push_back("kept-" + std::to_string(round));
    }
    std::ranges::sort(expected);
    EXPECT_EQ(*listed, expected);
}

const std::string five = R"([{"params":"a","timestamp":1},{"params":"b","timestamp":2},{"params":"c","timestamp":3},)"
                         R"({"params":"d","timestamp":4},{"params":"e","timestamp":5}])";

// Walks through one cycle of delayed removal: the first drop asks for a write, later ones join it,
// and a write from any side ends the cycle so that the next drop asks again.
TEST(JournalStore, DroppedRecordsWaitToBeWrittenTogetherAndAListingWritesThemFirst) {
    Journal journal;
    journal.put(five);
    EXPECT_EQ(journal.drop("a"), true) << "the first removal asks for a write";
    EXPECT_EQ(journal.drop("b"), false) << "a write is pending already";
    EXPECT_EQ(journal.drop("nothing"), false);
    EXPECT_EQ(journal.text(), five) << "nothing is written yet";

    // The dropped records are missing from the reply, and the file, untouched until now, is
    // rewritten before it is read.
    EXPECT_EQ(journal.list(), (std::vector<std::string>{"c", "d", "e"}));
    const std::string rest =
        R"([{"params":"c","timestamp":3},{"params":"d","timestamp":4},{"params":"e","timestamp":5}])";
    EXPECT_EQ(journal.text(), rest);
    EXPECT_EQ(journal.lines.back(), "File content: " + rest);
    // The listing has already written everything, so there is nothing to do, and that counts as
    // success.
    EXPECT_TRUE(journal::write_pending_removals(journal.file, journal.lock).has_value());
    // True again, which shows that the listing's write cleared the pending state; otherwise no
    // later write would be asked for.
    EXPECT_EQ(journal.drop("c"), true);
    ASSERT_TRUE(journal::write_pending_removals(journal.file, journal.lock).has_value());
    EXPECT_EQ(journal.text(), R"([{"params":"d","timestamp":4},{"params":"e","timestamp":5}])");
}

TEST(JournalStore, ASaveWritesTheRemovalsStillWaiting) {
    Journal journal;
    journal.put(five);
    ASSERT_TRUE(journal.drop("a").has_value());
    ASSERT_TRUE(journal.drop("c").has_value());
    ASSERT_TRUE(journal.save("f", 6));
    EXPECT_EQ(journal.text(), R"([{"params":"b","timestamp":2},{"params":"d","timestamp":4},)"
                              R"({"params":"e","timestamp":5},{"params":"f","timestamp":6}])");
    EXPECT_EQ(journal.lines[1], "failed_requests: 4");
    // The save took the waiting removals with it, so a delayed write that comes afterwards finds
    // nothing to do and must not fail.
    EXPECT_TRUE(journal::write_pending_removals(journal.file, journal.lock).has_value());
}

// What waits is the text to remove, not a copy of the records: the write reads the file afresh, so
// "x" survives, and the new "a" goes despite its different stamp.
TEST(JournalStore, WaitingRemovalsApplyToAJournalReplacedMeanwhile) {
    Journal journal;
    journal.put(five);
    ASSERT_TRUE(journal.drop("a").has_value());
    // Another writer puts a different journal in place before the write.
    journal.put(R"([{"params":"a","timestamp":7},{"params":"x","timestamp":8}])");
    ASSERT_TRUE(journal::write_pending_removals(journal.file, journal.lock).has_value());
    EXPECT_EQ(journal.text(), R"([{"params":"x","timestamp":8}])");
}

TEST(JournalStore, PathIsTheDataFolderOfTheApplication) {
    TempFolder root;
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied because a later setenv may invalidate the pointer getenv returned; after this, old is
    // just compared with null.
    const std::string saved = old != nullptr ? old : "";
    ::setenv("XDG_DATA_HOME", root.str().c_str(), 1);
    EXPECT_EQ(journal::failed_requests_path("com.brennick.lumbrex"),
              root.path() / "com.brennick.lumbrex" / "failed_requests.json");
    ::setenv("XDG_DATA_HOME", "relative/data", 1);
    // A relative XDG_DATA_HOME is not accepted as a base, so the call reports an error rather than
    // a path that depends on the working directory.
    EXPECT_EQ(journal::failed_requests_path("com.brennick.lumbrex"),
              std::unexpected(std::string("Failed to get app data dir")));
    // An unset variable is removed again, not set to an empty string, so later tests see the
    // environment as it was.
    if (old != nullptr) {
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
}
