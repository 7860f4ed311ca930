// What the journal keeps between operations in one process: the records as
// it last read or wrote them, and removals that are not written yet.
//
// Resending the journal removes its records one call at a time. Reading,
// parsing and rewriting the whole file for each of them costs the square of
// its size; instead a removal works on the records kept here (as long as the
// file is still the one they came from) and its rewrite is left for a while,
// so a run of removals is written once. A save writes at once, together with
// any removal still waiting; a listing writes the waiting removals first.
#pragma once

#include "journal/failed_request.hpp"

#include <sys/types.h>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vellara::journal {

// Tells whether a file is still the one that was read or written: a
// replacement is a new file (another inode), an edit in place changes the
// size or the modification time.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    bool operator==(const FileIdentity& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
    }
};

// The identity of the file at `path`; none when it cannot be looked up.
std::optional<FileIdentity> identify(const std::filesystem::path& path);

struct JournalState {
    std::filesystem::path file;            // the journal the rest is about
    std::optional<FileIdentity> identity;  // of `file` when `records` matched it
    std::vector<FailedRequest> records;    // with the unwritten removals applied
    std::vector<std::string> unwritten;    // `params` removed from `records`, not yet from the file
    bool write_pending = false;            // `records` differ from the file (or must be rewritten)
};

}  // namespace vellara::journal
