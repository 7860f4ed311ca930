// The program's private temporary folder: where it is, and what it refuses.
#include "platform/folders.hpp"
#include "script_test_support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using vellara::platform::private_temp_dir;
using vellara::testing::TempFolder;

namespace {

// Sets or removes environment variables for the object's life.
class Environment {
public:
    Environment(std::initializer_list<std::pair<const char*, std::optional<std::string>>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
            if (value) {
                ::setenv(name, value->c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
    }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;
    ~Environment() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

const std::string own_name = "vellara-" + std::to_string(::geteuid());

TEST(PrivateTempDir, IsMadeForTheUserInTmpdirElseInTheRuntimeFolder) {
    TempFolder tmp;
    TempFolder runtime;
    {
        Environment env{{"TMPDIR", tmp.str()}, {"XDG_RUNTIME_DIR", runtime.str()}};
        EXPECT_EQ(private_temp_dir(), tmp.path() / own_name);
        EXPECT_EQ(mode_of(tmp.path() / own_name), 0700U);
        EXPECT_EQ(private_temp_dir(), tmp.path() / own_name) << "an existing private folder is taken as it is";
    }
    {
        Environment env{{"TMPDIR", std::nullopt}, {"XDG_RUNTIME_DIR", runtime.str()}};
        EXPECT_EQ(private_temp_dir(), runtime.path() / "vellara");
        EXPECT_EQ(mode_of(runtime.path() / "vellara"), 0700U);
    }
}

// One way a folder at the private folder's place is not the user's alone.
// `prepare` makes it and gives an empty text, or says why it could not (then
// the row is skipped, never asserted on a folder that is the user's own).
struct Refusal {
    std::string name;
    std::function<std::string(const std::filesystem::path& folder)> prepare;
    std::string reason;
};

// Names a row in test listings (CTest's names among them) by its name alone.
void PrintTo(const Refusal& row, std::ostream* out) { *out << row.name; }

std::string system_error_text(const char* call) { return std::string(call) + ": " + std::strerror(errno); }

const std::vector<Refusal>& refusals() {
    static const std::vector<Refusal> rows = {
        {"open_to_others",
         [](const auto& folder) {
             ::mkdir(folder.c_str(), 0777);
             ::chmod(folder.c_str(), 0777);  // past the umask
             return std::string();
         },
         "other users may use it (mode 0777)"},
        {"readable_by_the_group",
         [](const auto& folder) {
             ::mkdir(folder.c_str(), 0750);
             ::chmod(folder.c_str(), 0750);
             return std::string();
         },
         "other users may use it (mode 0750)"},
        {"a_link_to_a_private_folder",
         [](const auto& folder) {
             const auto target = folder.parent_path() / "elsewhere";
             ::mkdir(target.c_str(), 0700);
             ::symlink(target.c_str(), folder.c_str());
             return std::string();
         },
         "it is not a folder"},
        {"a_file",
         [](const auto& folder) {
             vellara::testing::write_file(folder, "x");
             return std::string();
         },
         "it is not a folder"},
        // Only a process that may give files away makes this one: root, but
        // not root of a user namespace where no other id is mapped.
        {"another_users",
         [](const auto& folder) {
             ::mkdir(folder.c_str(), 0700);
             if (::chown(folder.c_str(), 12345, 12345) != 0) {
                 return "the folder could not be given to another user (" + system_error_text("chown") + ")";
             }
             return std::string();
         },
         "it belongs to another user"},
    };
    return rows;
}

class PrivateTempDirRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(PrivateTempDirRefusal, RefusesAFolderThatIsNotTheUsersAlone) {
    const Refusal& row = GetParam();
    TempFolder tmp;
    Environment env{{"TMPDIR", tmp.str()}};
    const auto folder = tmp.path() / own_name;
    if (const std::string unmade = row.prepare(folder); !unmade.empty()) {
        GTEST_SKIP() << unmade;
    }
    EXPECT_EQ(private_temp_dir(),
              std::unexpected("the temporary folder " + folder.string() + " is not private: " + row.reason));
}

INSTANTIATE_TEST_SUITE_P(PrivateTempDir, PrivateTempDirRefusal, ::testing::ValuesIn(refusals()),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

TEST(PrivateTempDir, AMissingTmpdirGivesTheSystemsError) {
    TempFolder tmp;
    Environment env{{"TMPDIR", (tmp.path() / "missing").string()}};
    EXPECT_EQ(private_temp_dir(), std::unexpected(std::string("No such file or directory (os error 2)")));
}

}  // namespace
