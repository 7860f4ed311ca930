// The sweep's rules: an entry goes only when its name is exactly one the
// program makes in that folder, it is of the kind the program makes there,
// and no writer holds it.
#include "platform/leftover_sweep.hpp"
#include "http/temp_file.hpp"
#include "installer_test_support.hpp"
#include "link/extension_installer.hpp"
#include "platform/unique_fd.hpp"
#include "platform/writer_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <optional>

namespace {

namespace fs = std::filesystem;
using vellara::platform::UniqueFd;
using vellara::testing::ScopedEnv;
using vellara::testing::TempFolder;
using vellara::testing::write_file;

enum class Entry { file, folder, file_link, folder_link, pipe };
enum class Where { save_folder, temp_folder, extensions_folder };

// One entry placed alone in a fresh set of folders, and whether its name must be gone after the
// sweep.
struct Case {
    Where where;
    std::string name;
    Entry entry;
    bool held;  // a live writer holds it
    bool removed;
};

// Makes `name` in `folder` as `entry`; the links point at a file and a
// folder beside it, which must outlive any sweep.
void make_entry(const fs::path& folder, const std::string& name, Entry entry) {
    const fs::path path = folder / name;
    switch (entry) {
        case Entry::file:
            write_file(path, "partial");
            break;
        case Entry::folder:
            // The nested file makes the folder non-empty, so a sweep that removes it has to remove
            // its contents too.
            fs::create_directories(path / "js");
            write_file(path / "js" / "main.js", "partial");
            break;
        case Entry::file_link:
            write_file(folder / "link-target.txt", "kept");
            fs::create_symlink(folder / "link-target.txt", path);
            break;
        case Entry::folder_link:
            fs::create_directories(folder / "link-target");
            // The file inside shows whether a sweep went through the link and emptied the folder
            // behind it.
            write_file(folder / "link-target" / "kept.txt", "kept");
            fs::create_directory_symlink(folder / "link-target", path);
            break;
        case Entry::pipe:
            ::mkfifo(path.c_str(), 0600);
            break;
    }
}

// A live writer: its own open description of the entry, locked.
UniqueFd hold(const fs::path& path) {
    // Opening for reading works for folders as well as files. The lock belongs to this open
    // description, so it conflicts with a lock taken through any other open of the entry, even
    // within the same process.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_GE(fd.get(), 0);
    // Without LOCK_NB a lock held elsewhere would hang the test instead of failing it.
    EXPECT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0);
    // The lock lasts as long as the returned descriptor, so the caller must keep it until the
    // sweep has run.
    return fd;
}

}  // namespace

TEST(LeftoverSweep, RemovesOnlyItsOwnEntriesThatNoWriterHolds) {
    using enum Entry;
    using enum Where;
    // Each accepted name stands beside near misses. A partial download has ten lowercase letters
    // or digits before .part, so uppercase letters, an eleventh character or an underscore rule it
    // out. An unpack folder ends in exactly six letters or digits, so a1B2c and a1B2c3d are both
    // kept. A staging copy needs two numbers, with .old as the accepted ending after them. Rows
    // that repeat an accepted name change the kind of entry or add a lock, to show that the name
    // alone is not enough.
    const std::vector<Case> cases = {
        // A picture's partial download in a save folder.
        {save_folder, ".download-a1b2c3d4e5.part", file, false, true},
        {save_folder, ".download-zzzzzzzzzz.part", file, true, false},
        {save_folder, ".download-foo.part", file, false, false},
        {save_folder, ".download-A1B2C3D4E5.part", file, false, false},
        {save_folder, ".download-a1b2c3d4e5f.part", file, false, false},
        {save_folder, ".download-a1b2c3d4e_.part", file, false, false},
        {save_folder, ".download-a1b2c3d4e5.part.bak", file, false, false},
        {save_folder, "download-a1b2c3d4e5.part", file, false, false},
        {save_folder, ".cep-plugin.zxp-a1b2c3d4e5.part", file, false, false},
        {save_folder, "qmv_1728900000_4821.png", file, false, false},
        {save_folder, ".download-a1b2c3d4e5.part", folder, false, false},
        {save_folder, ".download-a1b2c3d4e5.part", file_link, false, false},
        {save_folder, ".download-a1b2c3d4e5.part", pipe, false, false},
        // The package, its partial download and the unpack folders in the
        // private temporary folder.
        {temp_folder, "cep-plugin.zxp", file, false, true},
        {temp_folder, "cep-plugin.zxp", file, true, false},
        {temp_folder, ".download-a1b2c3d4e5.part", file, false, true},
        {temp_folder, ".download-a1b2c3d4e5.part", file, true, false},
        {temp_folder, "cep-plugin-a1B2c3", folder, false, true},
        {temp_folder, "cep-plugin-a1B2c3", folder, true, false},
        {temp_folder, "cep-plugin-notes", folder, false, false},
        {temp_folder, "cep-plugin-a1B2c", folder, false, false},
        {temp_folder, "cep-plugin-a1B2c3d", folder, false, false},
        {temp_folder, "cep-plugin-a1B-c3", folder, false, false},
        {temp_folder, "cep-plugin", folder, false, false},
        {temp_folder, "cep-plugin-a1B2c3", file, false, false},
        {temp_folder, "cep-plugin-a1B2c3", folder_link, false, false},
        {temp_folder, "cep-plugin.zxp", folder, false, false},
        {temp_folder, "cep-plugin.zxp", file_link, false, false},
        {temp_folder, "cep-plugin.zxp.bak", file, false, false},
        {temp_folder, "app.lock", file, false, false},
        // Staging copies in the extensions folder.
        {extensions_folder, ".cep-plugin.new-4242-17", folder, false, true},
        {extensions_folder, ".cep-plugin.new-4242-17.old", folder, false, true},
        {extensions_folder, ".cep-plugin.new-4242-17", folder, true, false},
        {extensions_folder, ".cep-plugin.new-4242-17.old", folder, true, false},
        {extensions_folder, ".cep-plugin.new-notes", folder, false, false},
        {extensions_folder, ".cep-plugin.new-4242-", folder, false, false},
        {extensions_folder, ".cep-plugin.new--17", folder, false, false},
        {extensions_folder, ".cep-plugin.new-4242-17.bak", folder, false, false},
        {extensions_folder, ".cep-plugin.new-4242-17", file, false, false},
        {extensions_folder, ".cep-plugin.new-4242-17", folder_link, false, false},
        {extensions_folder, "cep-plugin", folder, false, false},
    };
    // The install sweep below is given no user name, so the environment has to name the same user
    // the extensions folder is built for.
    ScopedEnv user("USERNAME", "tester");
    for (const Case& c : cases) {
        // New folders for every case keep entries and link targets of one row from affecting the
        // next.
        TempFolder root;
        const fs::path save = root.path() / "save";
        const fs::path temp = root.path() / "temp";
        const fs::path users = root.path() / "users";
        const fs::path extensions = vellara::link::extensions_folder(users, "tester");
        for (const auto& folder : {save, temp, extensions}) {
            fs::create_directories(folder);
        }
        const fs::path folder = c.where == save_folder ? save : c.where == temp_folder ? temp : extensions;
        make_entry(folder, c.name, c.entry);
        // Declared outside the if so that the lock is still held while the sweep runs. It is also
        // destroyed before the root folder, being declared after it.
        std::optional<UniqueFd> writer;
        if (c.held) {
            writer.emplace(hold(folder / c.name));
        }
        // Several rows share a name, so the index is added to tell them apart; it comes from the
        // address of c, which works because c is a reference into the vector.
        const std::string label = c.name + " (case " + std::to_string(&c - cases.data()) + ")";
        if (c.where == save_folder) {
            // Save folders have a sweep of their own that returns the names it removed; the
            // temporary and extensions folders are handled together by the install sweep.
            const auto removed = vellara::http::remove_abandoned_temp_files(save, vellara::http::download_stem);
            EXPECT_EQ(removed.size(), c.removed ? 1U : 0U) << label;
        } else {
            vellara::link::remove_install_leftovers(temp, users);
        }
        // Looks at the entry itself without following links, so a link whose target had been
        // deleted would still count as present.
        EXPECT_EQ(!fs::exists(fs::symlink_status(folder / c.name)), c.removed) << label;
        if (c.entry == file_link) {
            EXPECT_TRUE(fs::exists(folder / "link-target.txt")) << label;
        }
        if (c.entry == folder_link) {
            EXPECT_TRUE(fs::exists(folder / "link-target" / "kept.txt")) << label;
        }
    }
}

TEST(LeftoverSweep, ALiveTempFileIsKeptAndGoesOnceItsWriterHasGone) {
    TempFolder root;
    std::string name;
    {
        // The inner block ends the life of this writer, and the sweeps inside it run while it is
        // still alive.
        auto file = vellara::http::TempFile::create(root.path(), vellara::http::download_stem);
        ASSERT_TRUE(file.has_value()) << file.error();
        ASSERT_TRUE(file->write("partial").has_value());
        // Kept outside the block because the name is needed again after the file object is gone.
        name = file->path().filename().string();
        EXPECT_TRUE(vellara::http::is_temp_file_name(name, vellara::http::download_stem)) << name;
        EXPECT_TRUE(vellara::http::remove_abandoned_temp_files(root.path(), "download").empty());
        // Still held once its descriptor for writing is closed, up to and
        // after its rename.
        ASSERT_TRUE(file->finish().has_value());
        EXPECT_TRUE(vellara::http::remove_abandoned_temp_files(root.path(), "download").empty());
        EXPECT_TRUE(fs::exists(root.path() / name));
        // Left as a killed writer leaves it: the name stays, the lock goes.
        fs::create_hard_link(root.path() / name, root.path() / "copy");
    }
    // The hard link is a second name for the same file, so the contents survive whatever the end
    // of the block does to the first name. Moving it back leaves the file under its old name with
    // no writer behind it.
    fs::rename(root.path() / "copy", root.path() / name);
    // The same name was spared twice above; what differs now is that nobody holds the lock.
    EXPECT_EQ(vellara::http::remove_abandoned_temp_files(root.path(), "download"), std::vector<std::string>{name});
}

// A writer that finds its new entry taken by a sweep (locked, or already
// gone from its name) makes another instead of writing into it.
TEST(WriterLock, ANewEntryThatASweepTookFirstIsNotHeld) {
    TempFolder root;
    const fs::path path = root.path() / "entry";
    const auto created = [&path] {
        // O_EXCL makes the open fail if the name exists, so each descriptor belongs to a truly new
        // file. This is why the path is removed between the blocks.
        return UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    };
    {
        UniqueFd fd = created();
        EXPECT_EQ(vellara::platform::hold_new_entry(fd.get(), path), vellara::platform::Hold::held);
    }
    fs::remove(path);
    {
        UniqueFd fd = created();
        // Plays the sweep that gets to the entry first: its lock comes from a second open, so the
        // writer's own attempt has to fail.
        UniqueFd sweep = hold(path);
        EXPECT_EQ(vellara::platform::hold_new_entry(fd.get(), path), vellara::platform::Hold::swept);
    }
    fs::remove(path);
    {
        UniqueFd fd = created();
        fs::remove(path);  // taken, removed and let go before the writer's lock
        // The open descriptor still refers to the unlinked file, and nobody else has it locked, so
        // getting the lock proves nothing here; the name must also still lead to that file.
        EXPECT_EQ(vellara::platform::hold_new_entry(fd.get(), path), vellara::platform::Hold::swept);
        write_file(path, "a new entry of the same name");
        // The name exists again but leads to another file, so checking that the path exists would
        // not be enough. The old file stays alive through the descriptor, so the two cannot share
        // an inode number.
        EXPECT_EQ(vellara::platform::hold_new_entry(fd.get(), path), vellara::platform::Hold::swept);
    }
    // A held folder is kept by a sweep that finds it.
    auto folder = vellara::platform::create_held_folder(root.path() / "cep-plugin-a1B2c3", 0700);
    ASSERT_TRUE(folder.has_value());
    // A second attempt must report the conflict at once instead of waiting for the holder.
    EXPECT_EQ(vellara::platform::hold_folder(root.path() / "cep-plugin-a1B2c3").error(), EWOULDBLOCK);
    // The root serves as both the temporary folder and the users folder; the entry under test lies
    // directly in the former.
    vellara::link::remove_install_leftovers(root.path(), root.path());
    EXPECT_TRUE(fs::exists(root.path() / "cep-plugin-a1B2c3"));
    // Gives up the hold but leaves the folder in place, as when its writer ends without cleaning
    // up, so the next sweep may take it.
    folder->reset();
    vellara::link::remove_install_leftovers(root.path(), root.path());
    EXPECT_FALSE(fs::exists(root.path() / "cep-plugin-a1B2c3"));
}
