// The program's private temporary folder: where it is, and what it refuses.
#include "platform/folders.hpp"
#include "script_test_support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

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

TEST(PrivateTempDir, RefusesAFolderThatIsNotTheUsersAlone) {
    struct Case {
        std::string name;
        std::function<void(const std::filesystem::path& folder)> prepare;
        std::string reason;
    };
    std::vector<Case> cases = {
        {"open to others",
         [](const auto& folder) {
             ::mkdir(folder.c_str(), 0777);
             ::chmod(folder.c_str(), 0777);  // past the umask
         },
         "other users may use it (mode 0777)"},
        {"readable by the group",
         [](const auto& folder) {
             ::mkdir(folder.c_str(), 0750);
             ::chmod(folder.c_str(), 0750);
         },
         "other users may use it (mode 0750)"},
        {"a link to a private folder",
         [](const auto& folder) {
             const auto target = folder.parent_path() / "elsewhere";
             ::mkdir(target.c_str(), 0700);
             ::symlink(target.c_str(), folder.c_str());
         },
         "it is not a folder"},
        {"a file", [](const auto& folder) { vellara::testing::write_file(folder, "x"); }, "it is not a folder"},
    };
    if (::geteuid() == 0) {
        cases.push_back({"another user's",
                         [](const auto& folder) {
                             ::mkdir(folder.c_str(), 0700);
                             static_cast<void>(::chown(folder.c_str(), 12345, 12345));
                         },
                         "it belongs to another user"});
    }
    for (const Case& c : cases) {
        TempFolder tmp;
        Environment env{{"TMPDIR", tmp.str()}};
        const auto folder = tmp.path() / own_name;
        c.prepare(folder);
        EXPECT_EQ(private_temp_dir(),
                  std::unexpected("the temporary folder " + folder.string() + " is not private: " + c.reason))
            << c.name;
    }
}

TEST(PrivateTempDir, AMissingTmpdirGivesTheSystemsError) {
    TempFolder tmp;
    Environment env{{"TMPDIR", (tmp.path() / "missing").string()}};
    EXPECT_EQ(private_temp_dir(), std::unexpected(std::string("No such file or directory (os error 2)")));
}

}  // namespace
