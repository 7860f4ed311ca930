// The file service's reader: regular files of bounded size only, so a page
// that names a device or a FIFO neither fills memory nor stalls a worker.
#include "shell/file_read.hpp"
#include "test_limits.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

namespace vellara::shell {
namespace {

using namespace std::chrono_literals;

// Each test gets a folder named after the process id and the test, cleared before use and removed
// afterwards.
class FileRead : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ =
            std::filesystem::temp_directory_path() / ("vellara-file-read-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Returns the full path as a string, ready to pass to the readers. An existing file of that
    // name is replaced.
    std::string write(const std::string& name, const std::string& bytes) {
        const auto path = dir_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    std::filesystem::path dir_;
};

TEST_F(FileRead, ReadsARegularFileWhole) {
    std::string bytes(200000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Because 7 is odd, the pattern runs through all 256 byte values before it repeats. Zero
        // bytes and line ends are among them, so a reader that stops at a zero or translates line
        // ends would be noticed.
        bytes[i] = static_cast<char>(i * 7);
    }
    const auto read = read_binary_file(write("picture.png", bytes));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, bytes);
    // An empty file is a success with no bytes, not an error.
    EXPECT_EQ(read_binary_file(write("empty.png", "")).value(), "");
}

TEST_F(FileRead, RefusesWhatIsNoRegularFileOrTooLarge) {
    const auto fifo = (dir_ / "pipe").string();
    // Asserted, because without the FIFO its case would fail with the error for a missing file.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto big = (dir_ / "big.png").string();
    // One byte above the limit is the smallest size that has to be refused.
    std::filesystem::resize_file(write("big.png", ""), binary_file_limit + 1);  // sparse: no disk used
    const auto at_limit = write("small.png", std::string(1000, 'x'));

    struct Case {
        std::string path;
        std::size_t limit;
        std::string expected;
    };
    // The message gives the limit in whole megabytes, which is why a limit of 999 bytes reads as 0
    // MB.
    const Case cases[] = {
        {"/dev/zero", binary_file_limit, "cannot read /dev/zero: not a regular file"},
        {fifo, binary_file_limit, "cannot read " + fifo + ": not a regular file"},
        {dir_.string(), binary_file_limit, "cannot read " + dir_.string() + ": not a regular file"},
        {big, binary_file_limit, "cannot read " + big + ": larger than 64 MB"},
        {at_limit, 999, "cannot read " + at_limit + ": larger than 0 MB"},
        {(dir_ / "missing.png").string(), binary_file_limit,
         "cannot read " + (dir_ / "missing.png").string() + ": No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        // A FIFO without a writer must not block the reader: bounded wait.
        auto result = std::async(std::launch::async, [&c] { return read_binary_file(c.path, c.limit); });
        ASSERT_EQ(result.wait_for(testing::hang_limit), std::future_status::ready) << c.path;
        const auto read = result.get();
        ASSERT_FALSE(read) << c.path;
        EXPECT_EQ(read.error(), c.expected);
    }
    // The limit is inclusive: the same 1000 bytes that 999 refuses are read at 1000.
    EXPECT_TRUE(read_binary_file(at_limit, 1000));
}

TEST_F(FileRead, ReadsIntoPagesOfItsOwnWithTheSameChecks) {
    // 300000 bytes are 73 pages of 4096 and 992 bytes more, so size() must give the file's length
    // and not one rounded up to whole pages.
    std::string bytes(300000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i * 13);
    }
    const auto path = write("picture.png", bytes);
    auto mapped = read_file_mapped(path);
    ASSERT_TRUE(mapped) << mapped.error();
    EXPECT_EQ(std::string(mapped->data(), mapped->size()), bytes);
    // Handed on whole; the moved-from value holds nothing.
    MappedBytes moved = std::move(*mapped);
    EXPECT_EQ(moved.size(), bytes.size());
    EXPECT_EQ(mapped->size(), 0U);  // NOLINT(bugprone-use-after-move): the moved-from state is what is checked
    // Worth its own check, since POSIX mmap refuses a length of zero, yet an empty file has to
    // succeed here.
    EXPECT_EQ(read_file_mapped(write("empty.png", "")).value().size(), 0U);
    // The file was read under the default limit above, so only the explicit limit of 1000 makes
    // this call fail.
    EXPECT_EQ(read_file_mapped(path, 1000).error(), "cannot read " + path + ": larger than 0 MB");
    EXPECT_EQ(read_file_mapped("/dev/zero").error(), "cannot read /dev/zero: not a regular file");
}

TEST_F(FileRead, TellsTheSizeOfARegularFileWithoutReadingIt) {
    const auto fifo = (dir_ / "pipe").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto big = write("big.png", "");
    // Twice the read limit shows that asking for the size is not bound by it: a caller learns the
    // size of a file that read_binary_file would refuse by default.
    std::filesystem::resize_file(big, binary_file_limit * 2);  // sparse, and above the read limit
    EXPECT_EQ(regular_file_size(write("picture.png", std::string(1234, 'x'))).value(), 1234U);
    EXPECT_EQ(regular_file_size(big).value(), binary_file_limit * 2);
    for (const auto& path : {std::string("/dev/zero"), fifo, dir_.string()}) {
        // Opening a FIFO for reading normally blocks until a writer comes, so the call runs on a
        // thread of its own and the wait is bounded.
        auto result = std::async(std::launch::async, [&path] { return regular_file_size(path); });
        ASSERT_EQ(result.wait_for(5s), std::future_status::ready) << path;
        EXPECT_EQ(result.get().error(), "cannot read " + path + ": not a regular file");
    }
    const auto missing = (dir_ / "missing.png").string();
    EXPECT_EQ(regular_file_size(missing).error(),
              "cannot read " + missing + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vellara::shell
