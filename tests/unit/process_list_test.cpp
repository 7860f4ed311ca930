/*
 * Checks the text that process_list_text builds, first from made-up proc folders and then from the
 * running system. add_process writes the two files a process's line is drawn from, and lines_of
 * makes the result comparable as a whole. The last test starts a real child, polls until the
 * listing shows it, then ends it and looks again.
 */
#include "platform/process_list.hpp"
#include "script_test_support.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

using namespace vellara;
using vellara::testing::TempFolder;
using vellara::testing::write_file;

namespace {

void add_process(const std::filesystem::path& proc, const std::string& pid, const std::string& comm,
                 const std::string& cmdline) {
    std::filesystem::create_directories(proc / pid);
    write_file(proc / pid / "comm", comm);
    write_file(proc / pid / "cmdline", cmdline);
}

// Sorted because a folder is read in no fixed order. A closing newline adds no empty line, and a
// last line without one is kept: there end is npos, and substr stops at the text's end.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    std::ranges::sort(lines);
    return lines;
}

}  // namespace

TEST(ProcessList, ListsKernelNameAndProgramNameOfEveryProcess) {
    TempFolder proc;
    // The length is given because a plain literal would end at its first zero byte: 10 bytes and 6
    // bytes, each with a zero after it, make 18.
    add_process(proc.path(), "1", "systemd\n", std::string("/sbin/init\0splash\0", 18));
    add_process(proc.path(), "20", "Photoshop.exe\n", std::string("Photoshop.exe\0", 14));
    add_process(proc.path(), "21", "node\n", std::string("/opt/editor/Photoshop.exe\0--open\0", 33));
    add_process(proc.path(), "22", "kworker/0:1\n", "");
    add_process(proc.path(), "23", "Adobe Photosho\n",
                std::string("C:/Program Files/Adobe Photoshop 2024/Photoshop.exe\0", 52));
    add_process(proc.path(), "24",
                "bad\xff"
                "name\n",
                "");
    add_process(proc.path(), "self", "not a process\n", "");
    std::filesystem::create_directories(proc.path() / "25");  // ended while the folder was read

    auto listing = platform::process_list_text(proc.path());
    ASSERT_TRUE(listing.has_value()) << listing.error();
    // Equal names are shown once (20), an empty cmdline leaves the kernel name alone (22), and the
    // byte 0xff becomes U+FFFD (24). The folders self and 25 give no line.
    EXPECT_EQ(lines_of(*listing),
              (std::vector<std::string>{"Adobe Photosho Photoshop.exe", "Photoshop.exe", "bad\xEF\xBF\xBDname",
                                        "kworker/0:1", "node Photoshop.exe", "systemd init"}));
}

TEST(ProcessList, MissingProcFolderIsAnError) {
    TempFolder root;
    EXPECT_EQ(platform::process_list_text(root.path() / "missing"),
              std::unexpected(std::string("No such file or directory (os error 2)")));
}

TEST(ProcessList, ShowsARunningProgramUnderItsOwnNames) {
    // A copy of sleep under a name of its own, started with yet another
    // argv[0]: the listing shows both while it runs, neither after it ended.
    TempFolder folder;
    // The pid keeps parallel runs apart, and the name stays within the 15 bytes the kernel keeps
    // of it.
    const std::string file_name = "vlist" + std::to_string(::getpid());
    const std::string shown_name = "vshown" + std::to_string(::getpid());
    const std::filesystem::path program = folder.path() / file_name;
    std::filesystem::copy_file("/bin/sleep", program);
    const std::string argv0 = "/somewhere/" + shown_name;
    const char* argv[] = {argv0.c_str(), "30", nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(program.c_str(), const_cast<char* const*>(argv));
        ::_exit(127);
    }
    // A failed fork gives -1, and kill(-1) below would signal every process this user may signal.
    ASSERT_GT(pid, 0);
    std::string listing;
    // Until execv has run, the child still bears the test's own names, so the listing is read
    // again every 10 ms, up to 200 times.
    for (int attempt = 0; attempt < 200 && listing.find(shown_name) == std::string::npos; ++attempt) {
        ::usleep(10000);
        listing = platform::process_list_text().value_or("");
    }
    EXPECT_NE(listing.find(file_name + " " + shown_name + "\n"), std::string::npos) << listing;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(platform::process_list_text().value_or("").find(shown_name), std::string::npos);
}
