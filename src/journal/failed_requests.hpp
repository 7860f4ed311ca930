// The failed-request journal: log records whose upload failed, kept in
// "failed_requests.json" in the application's data folder until a later
// start has sent them again.
//
// Every operation holds the journal lock from its first file step to its
// last, so no operation reads the file between another's read and its
// write, and the lines it prints come from within that hold. Each call
// blocks its thread for the file work: run it where blocking is allowed
// (the journal's own worker thread, in the program).
#pragma once

#include "journal/journal_state.hpp"
#include "journal/resend_leases.hpp"

#include <asio/thread_pool.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellara::journal {

// The one lock of the process that guards the journal file, what the
// journal keeps between operations (its records, and which page is
// resending which of them), and the one thread its commands do their file
// work on: they take turns on the lock anyway, so more threads would only
// wait, and a burst of calls queues up instead of starting a thread each.
// The application keeps it as managed state.
struct JournalLock {
    std::mutex mutex;
    JournalState state;   // guarded by `mutex`
    ResendLeases leases;  // guarded by `mutex`
    asio::thread_pool worker{1};
};

// Where an operation's lines go (standard output in the program).
using LineSink = std::function<void(std::string_view line)>;

// "<data folder>/failed_requests.json", the data folder being the
// application's (named by `identifier`). Computed anew on every call.
// Error: "Failed to get app data dir" when there is no absolute data folder.
std::expected<std::filesystem::path, std::string> failed_requests_path(std::string_view identifier);

// Appends {params, now} to the journal, creating its folder and an empty
// journal first when needed. A journal that cannot be read or parsed is
// renamed to "failed_requests.json.unreadable-<now>" (never overwritten) and
// a fresh one started. The file is replaced atomically.
// Prints "path: <path>", "failed_requests: <count>",
// "failed_requests: <params>" and "json: <file text>".
// Errors: "Failed to create file: {error}", "Failed to write file: {error}".
std::expected<void, std::string> save_failed_request(const std::filesystem::path& file, std::string params,
                                                     std::uint64_t now, JournalLock& lock, const LineSink& print);

// The stored `params` texts in file order. Prints
// "Attempting to read from path: <quoted path>" and "File content: <text>".
// Errors: "File does not exist at path: <quoted path>",
// "Failed to read file: {error}", "Failed to parse JSON: {error}".
std::expected<std::vector<std::string>, std::string> get_failed_requests(const std::filesystem::path& file,
                                                                         JournalLock& lock, const LineSink& print);

// The records for `page` to resend: the listing of `get_failed_requests`
// (same lines, same errors) less the records handed to another page that is
// still among `shown`. What it gives is handed to `page` until `page`
// removes or releases it or is no longer shown (see ResendLeases).
std::expected<std::vector<std::string>, std::string> hand_out_failed_requests(const std::filesystem::path& file,
                                                                              JournalLock& lock, const LineSink& print,
                                                                              PageId page,
                                                                              std::span<const PageId> shown);

// The resend of `page` has ended: the records it did not remove may be
// handed out again.
void release_failed_requests(JournalLock& lock, PageId page);

// Drops every record whose `params` equals `params` byte for byte and writes
// the rest back (also when nothing was dropped), atomically. A journal that
// cannot be read or parsed is left as it is. Their lease ends.
// Errors: "Failed to read file: {error}", "Failed to parse JSON: {error}",
// "Failed to write file: {error}".
std::expected<void, std::string> remove_failed_request(const std::filesystem::path& file, std::string_view params,
                                                       JournalLock& lock);

// The removal without its write: the records are dropped from what the
// journal keeps (read anew only when the file changed since), and the
// rewrite is left for `write_pending_removals`. Later operations of this
// process see the removal at once; the file shows it once written. True
// when no write was pending before, so the caller should arrange one.
// Errors: as `remove_failed_request` before its write.
std::expected<bool, std::string> drop_failed_request(const std::filesystem::path& file, std::string_view params,
                                                     JournalLock& lock);

// Writes the removals that `drop_failed_request` left, if any. Error:
// "Failed to write file: {error}"; they stay pending then.
std::expected<void, std::string> write_pending_removals(const std::filesystem::path& file, JournalLock& lock);

}  // namespace vellara::journal
