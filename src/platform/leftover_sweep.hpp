// Removing what a killed run of the program left behind: work files and
// folders whose writer is gone (see platform/writer_lock.hpp).
//
// An entry is removed only when all of these hold: its name is one the
// program makes (exactly: its prefix, its random part's length and letters,
// its suffix), it is of the kind the program makes there (a file or a
// folder; never a link), it belongs to this user, and its lock is free, so
// no running download or install - of this program or of another instance
// - is writing it. The sweep holds the lock until the entry is gone, so no
// writer can take it up meanwhile.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellara::platform {

enum class EntryKind { file, folder };

// One kind of work entry the program makes in a folder.
struct OwnName {
    std::function<bool(std::string_view name)> matches;
    EntryKind kind = EntryKind::file;
};

// True when `name` is `prefix`, then exactly `length` letters each found in
// `letters`, then `suffix`.
bool is_generated_name(std::string_view name, std::string_view prefix, std::size_t length, std::string_view letters,
                       std::string_view suffix);

// Removes from `folder` (not below it) every abandoned entry that one of
// `names` describes, and gives the names removed. Everything else stays,
// also what cannot be opened, locked or removed (left for a later sweep); a
// folder that cannot be listed is left alone.
std::vector<std::string> remove_abandoned(const std::filesystem::path& folder, std::span<const OwnName> names);

}  // namespace vellara::platform
