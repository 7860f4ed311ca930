// A save killed at any moment must leave a journal that still parses and
// still holds every record whose save had replied. The child is this test
// binary itself, running only the saving loop below.
#include "journal/failed_requests.hpp"
#include "journal/journal_format.hpp"
#include "script_test_support.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <random>
#include <set>

using namespace vellara;
using vellara::testing::read_file;
using vellara::testing::TempFolder;

namespace {

constexpr const char* journal_env = "VELLARA_JOURNAL_CRASH_FILE";
constexpr const char* first_env = "VELLARA_JOURNAL_CRASH_FIRST";

struct Child {
    pid_t pid = -1;
    int output = -1;  // read end of the child's standard output
};

Child start_saver(const std::filesystem::path& file, int first) {
    // Everything the child needs is prepared before the fork: between fork
    // and exec only async-signal-safe calls are allowed.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }
    environment.push_back(std::string(journal_env) + "=" + file.string());
    environment.push_back(std::string(first_env) + "=" + std::to_string(first));
    std::vector<char*> envp;
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    const char* argv[] = {"/proc/self/exe", "--gtest_also_run_disabled_tests",
                          "--gtest_filter=JournalCrashChild.DISABLED_SavesInALoop", nullptr};

    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_ends[1], STDOUT_FILENO);
        ::execve(argv[0], const_cast<char* const*>(argv), envp.data());
        ::_exit(127);
    }
    ::close(pipe_ends[1]);
    return {pid, pipe_ends[0]};
}

// Reads the child's output until its first save has replied (or it ended).
std::string wait_for_first_save(int output) {
    std::string text;
    char buffer[4096];
    while (text.find("saved ") == std::string::npos) {
        const ssize_t got = ::read(output, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// Every "saved <n>" line the child printed, read to the pipe's end.
std::vector<int> acknowledged(int output, std::string text) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(output, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    std::vector<int> saved;
    std::size_t at = 0;
    while ((at = text.find("saved ", at)) != std::string::npos) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            break;  // a line cut by the kill was never a reply
        }
        saved.push_back(std::stoi(text.substr(at + 6, end - at - 6)));
        at = end;
    }
    return saved;
}

}  // namespace

// Runs only in the child: saves "record-<n>" from n = first upwards and
// prints "saved <n>" after each save has replied.
TEST(JournalCrashChild, DISABLED_SavesInALoop) {
    const char* file = std::getenv(journal_env);
    const char* first = std::getenv(first_env);
    ASSERT_NE(file, nullptr);
    ASSERT_NE(first, nullptr);
    journal::JournalLock lock;
    for (int n = std::atoi(first);; ++n) {
        auto saved = journal::save_failed_request(file, "record-" + std::to_string(n), 1700000000, lock,
                                                  [](std::string_view) {});
        ASSERT_TRUE(saved.has_value()) << saved.error();
        const std::string line = "saved " + std::to_string(n) + "\n";
        ASSERT_EQ(::write(STDOUT_FILENO, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
}

TEST(JournalCrash, KilledSavesNeverLoseARepliedRecordOrTheJournal) {
    TempFolder root;
    const std::filesystem::path file = root.path() / "failed_requests.json";
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delay_us(0, 40000);
    std::set<int> replied;
    int next = 0;
    for (int round = 0; round < 40; ++round) {
        Child child = start_saver(file, next);
        ASSERT_GT(child.pid, 0);
        std::string early = wait_for_first_save(child.output);
        ::usleep(static_cast<useconds_t>(delay_us(random)));
        ::kill(child.pid, SIGKILL);
        int status = 0;
        ::waitpid(child.pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saver ended on its own in round " << round;
        for (const int n : acknowledged(child.output, std::move(early))) {
            replied.insert(n);
            next = std::max(next, n + 1);
        }
        ::close(child.output);
        next += 1000;  // texts of a save that was cut off are never reused

        const auto text = read_file(file);
        if (!text) {
            ASSERT_TRUE(replied.empty()) << "round " << round;
            continue;
        }
        auto records = journal::read_journal_text(*text);
        ASSERT_TRUE(records.has_value()) << "round " << round << ": " << records.error().describe();
        std::set<std::string> stored;
        for (const auto& record : *records) {
            stored.insert(record.params);
        }
        for (const int n : replied) {
            ASSERT_TRUE(stored.contains("record-" + std::to_string(n))) << "round " << round << " lost " << n;
        }
    }
    EXPECT_GE(replied.size(), 40U);
    // Nothing but the journal and leftover temporary files is in the folder;
    // no save started afresh on a torn journal.
    for (const auto& entry : std::filesystem::directory_iterator(root.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".unreadable-"), std::string::npos) << entry.path();
    }
}
