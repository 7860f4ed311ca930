#include "journal/failed_requests.hpp"

#include "journal/journal_files.hpp"
#include "journal/journal_format.hpp"
#include "journal/os_error_record.hpp"
#include "json/quoted.hpp"
#include "json/utf8.hpp"
#include "platform/file_io.hpp"
#include "platform/folders.hpp"
#include "platform/os_error.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

namespace vellara::journal {
namespace {

constexpr std::string_view file_name = "failed_requests.json";

// Why the journal could not be taken as records.
struct LoadError {
    enum class Kind { read, parse } kind = Kind::read;
    int code = 0;             // errno for `read`; 0 for a file that is no UTF-8 text
    json::Error parse_error;  // for `parse`
};

std::string read_error_text(const LoadError& error) {
    if (error.code == 0) {
        return "stream did not contain valid UTF-8";
    }
    return platform::os_error_text(error.code);
}

std::string describe(const LoadError& error) {
    if (error.kind == LoadError::Kind::read) {
        return "Failed to read file: " + read_error_text(error);
    }
    return "Failed to parse JSON: " + error.parse_error.describe();
}

// The file as text: "<system message> (os error N)" when it cannot be read,
// "stream did not contain valid UTF-8" when it is no UTF-8 text.
std::expected<std::string, LoadError> read_text(const std::filesystem::path& path) {
    auto bytes = platform::read_file(path);
    if (!bytes) {
        return std::unexpected(LoadError{LoadError::Kind::read, bytes.error(), {}});
    }
    if (!json::is_valid_utf8(*bytes)) {
        return std::unexpected(LoadError{LoadError::Kind::read, 0, {}});
    }
    return std::move(*bytes);
}

void forget_other_file(JournalState& state, const std::filesystem::path& file) {
    if (state.file != file) {
        state = JournalState{};
        state.file = file;
    }
}

// How much to trust the records kept from the last operation.
enum class Reuse { when_unchanged, never };

// Makes `state.records` the file's records, with the removals not written
// yet applied again. With `when_unchanged` the file is read and parsed only
// when it is not the one the records were taken from or written to.
std::expected<void, LoadError> load_records(const std::filesystem::path& file, JournalState& state, Reuse reuse) {
    forget_other_file(state, file);
    const auto identity = identify(file);
    if (reuse == Reuse::when_unchanged && identity && state.identity == identity) {
        return {};
    }
    auto text = read_text(file);
    if (!text) {
        return std::unexpected(text.error());
    }
    auto records = read_journal_text(*text);
    if (!records) {
        return std::unexpected(LoadError{LoadError::Kind::parse, 0, std::move(records.error())});
    }
    for (const std::string& params : state.unwritten) {
        std::erase_if(*records, [&](const FailedRequest& record) { return record.params == params; });
    }
    state.records = std::move(*records);
    state.identity = identity;
    return {};
}

// Replaces the file with `state.records`. Error: errno of the failed step.
std::expected<void, int> write_records(const std::filesystem::path& file, JournalState& state) {
    if (auto written = platform::replace_file_atomically(file, write_journal_text(state.records)); !written) {
        state.identity.reset();
        return written;
    }
    state.identity = identify(file);
    state.unwritten.clear();
    state.write_pending = false;
    return {};
}

// The records for a save. A journal that cannot be read or parsed is
// renamed aside so the save can start afresh without destroying what it
// held; an empty or vanished file holds nothing worth keeping.
std::expected<void, std::string> load_for_save(const std::filesystem::path& path, std::uint64_t now,
                                               JournalState& state) {
    // A save is rare and must not lose what the file holds: it always reads.
    auto loaded = load_records(path, state, Reuse::never);
    if (loaded) {
        return {};
    }
    state.records.clear();
    state.identity.reset();
    state.unwritten.clear();
    const LoadError& error = loaded.error();
    if (error.kind == LoadError::Kind::read && error.code == ENOENT) {
        return {};
    }
    if (auto size = identify(path); size && size->size == 0) {
        return {};
    }
    if (auto kept = move_aside(path, now); !kept) {
        return std::unexpected("Failed to write file: " + os_error_record(kept.error()));
    }
    return {};
}

// The `params` of the file's records in file order, with the listing's
// lines; the journal lock is held.
std::expected<std::vector<std::string>, std::string> list_records(const std::filesystem::path& file,
                                                                  JournalState& state, const LineSink& print) {
    forget_other_file(state, file);

    const std::string quoted = json::quote_text(file.string());
    print("Attempting to read from path: " + quoted);
    if (!identify(file)) {
        state = JournalState{};
        return std::unexpected("File does not exist at path: " + quoted);
    }
    // Removals still waiting are written first, so the listing and the file
    // agree. If that fails the file is listed as it stands.
    if (state.write_pending) {
        if (auto loaded = load_records(file, state, Reuse::when_unchanged); loaded) {
            static_cast<void>(write_records(file, state));
        }
    }
    auto text = read_text(file);
    if (!text) {
        return std::unexpected("Failed to read file: " + read_error_text(text.error()));
    }
    print("File content: " + *text);
    auto records = read_journal_text(*text);
    if (!records) {
        return std::unexpected("Failed to parse JSON: " + records.error().describe());
    }
    std::vector<std::string> texts;
    texts.reserve(records->size());
    for (FailedRequest& record : *records) {
        texts.push_back(std::move(record.params));
    }
    return texts;
}

}  // namespace

std::expected<std::filesystem::path, std::string> failed_requests_path(std::string_view identifier) {
    const std::filesystem::path folder = platform::app_data_dir(identifier);
    if (!folder.is_absolute()) {
        return std::unexpected(std::string("Failed to get app data dir"));
    }
    return folder / file_name;
}

std::expected<void, std::string> save_failed_request(const std::filesystem::path& file, std::string params,
                                                     std::uint64_t now, JournalLock& lock, const LineSink& print) {
    const std::lock_guard hold(lock.mutex);
    JournalState& state = lock.state;

    std::error_code folder_error;
    std::filesystem::create_directories(file.parent_path(), folder_error);
    if (folder_error) {
        return std::unexpected("Failed to create file: " + os_error_record(folder_error.value()));
    }
    platform::remove_stale_replacements(file);
    if (!identify(file)) {
        if (auto created = platform::replace_file_atomically(file, "[]"); !created) {
            return std::unexpected("Failed to create file: " + os_error_record(created.error()));
        }
    }

    if (auto loaded = load_for_save(file, now, state); !loaded) {
        return loaded;
    }
    state.records.push_back(FailedRequest{std::move(params), now});

    print("path: " + file.string());
    print("failed_requests: " + std::to_string(state.records.size()));
    print("failed_requests: " + state.records.back().params);
    print("json: " + write_journal_text(state.records));

    // Written at once, with any removal still waiting: a saved record must
    // not be lost.
    if (auto written = write_records(file, state); !written) {
        // What the file holds is what counts now.
        state.records.clear();
        return std::unexpected("Failed to write file: " + os_error_record(written.error()));
    }
    return {};
}

std::expected<std::vector<std::string>, std::string> get_failed_requests(const std::filesystem::path& file,
                                                                         JournalLock& lock, const LineSink& print) {
    const std::lock_guard hold(lock.mutex);
    return list_records(file, lock.state, print);
}

std::expected<std::vector<std::string>, std::string> hand_out_failed_requests(const std::filesystem::path& file,
                                                                              JournalLock& lock, const LineSink& print,
                                                                              PageId page,
                                                                              std::span<const PageId> shown) {
    const std::lock_guard hold(lock.mutex);
    auto texts = list_records(file, lock.state, print);
    if (!texts) {
        return texts;
    }
    return lock.leases.hand_out(std::move(*texts), page, shown);
}

void release_failed_requests(JournalLock& lock, PageId page) {
    const std::lock_guard hold(lock.mutex);
    lock.leases.release(page);
}

std::expected<bool, std::string> drop_failed_request(const std::filesystem::path& file, std::string_view params,
                                                     JournalLock& lock) {
    const std::lock_guard hold(lock.mutex);
    JournalState& state = lock.state;
    if (auto loaded = load_records(file, state, Reuse::when_unchanged); !loaded) {
        return std::unexpected(describe(loaded.error()));
    }
    std::erase_if(state.records, [&](const FailedRequest& record) { return record.params == params; });
    lock.leases.removed(params);
    state.unwritten.emplace_back(params);
    const bool first = !state.write_pending;
    // Rewritten even when nothing was dropped: the file then takes the
    // plain form (unknown keys and pair records go).
    state.write_pending = true;
    return first;
}

std::expected<void, std::string> write_pending_removals(const std::filesystem::path& file, JournalLock& lock) {
    const std::lock_guard hold(lock.mutex);
    JournalState& state = lock.state;
    if (state.file != file || !state.write_pending) {
        return {};
    }
    // The file may have changed since the removals (replaced by hand, say):
    // they are applied to what it holds now.
    if (auto loaded = load_records(file, state, Reuse::when_unchanged); !loaded) {
        return std::unexpected(describe(loaded.error()));
    }
    if (auto written = write_records(file, state); !written) {
        return std::unexpected("Failed to write file: " + os_error_record(written.error()));
    }
    return {};
}

std::expected<void, std::string> remove_failed_request(const std::filesystem::path& file, std::string_view params,
                                                       JournalLock& lock) {
    if (auto dropped = drop_failed_request(file, params, lock); !dropped) {
        return std::unexpected(dropped.error());
    }
    return write_pending_removals(file, lock);
}

}  // namespace vellara::journal
