#include "journal/failed_requests.hpp"

#include "journal/journal_files.hpp"
#include "journal/journal_format.hpp"
#include "journal/os_error_record.hpp"
#include "json/quoted.hpp"
#include "json/utf8.hpp"
#include "platform/folders.hpp"
#include "platform/os_error.hpp"

#include <sys/stat.h>
#include <cerrno>
#include <system_error>

namespace vellara::journal {
namespace {

constexpr std::string_view file_name = "failed_requests.json";

bool file_exists(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// The file as text: "<system message> (os error N)" when it cannot be read,
// "stream did not contain valid UTF-8" when it is no UTF-8 text.
std::expected<std::string, std::string> read_text(const std::filesystem::path& path) {
    auto bytes = read_whole_file(path);
    if (!bytes) {
        return std::unexpected(platform::os_error_text(bytes.error()));
    }
    if (!json::is_valid_utf8(*bytes)) {
        return std::unexpected(std::string("stream did not contain valid UTF-8"));
    }
    return std::move(*bytes);
}

// The records of the journal as it stands, for a save. A journal that
// cannot be read or parsed is renamed aside so the save can start afresh
// without destroying what it held; an empty or vanished file holds nothing
// worth keeping.
std::expected<std::vector<FailedRequest>, std::string> records_for_save(const std::filesystem::path& path,
                                                                        std::uint64_t now) {
    auto bytes = read_whole_file(path);
    if (!bytes && bytes.error() == ENOENT) {
        return std::vector<FailedRequest>{};
    }
    if (bytes && bytes->empty()) {
        return std::vector<FailedRequest>{};
    }
    if (bytes && json::is_valid_utf8(*bytes)) {
        if (auto records = read_journal_text(*bytes)) {
            return std::move(*records);
        }
    }
    if (auto kept = move_aside(path, now); !kept) {
        return std::unexpected("Failed to write file: " + os_error_record(kept.error()));
    }
    return std::vector<FailedRequest>{};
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

    std::error_code folder_error;
    std::filesystem::create_directories(file.parent_path(), folder_error);
    if (folder_error) {
        return std::unexpected("Failed to create file: " + os_error_record(folder_error.value()));
    }
    remove_stale_temporaries(file);
    if (!file_exists(file)) {
        if (auto created = replace_file_atomically(file, "[]"); !created) {
            return std::unexpected("Failed to create file: " + os_error_record(created.error()));
        }
    }

    auto records = records_for_save(file, now);
    if (!records) {
        return std::unexpected(records.error());
    }
    records->push_back(FailedRequest{std::move(params), now});

    print("path: " + file.string());
    print("failed_requests: " + std::to_string(records->size()));
    print("failed_requests: " + records->back().params);
    const std::string text = write_journal_text(*records);
    print("json: " + text);

    if (auto written = replace_file_atomically(file, text); !written) {
        return std::unexpected("Failed to write file: " + os_error_record(written.error()));
    }
    return {};
}

std::expected<std::vector<std::string>, std::string> get_failed_requests(const std::filesystem::path& file,
                                                                         JournalLock& lock, const LineSink& print) {
    const std::lock_guard hold(lock.mutex);

    const std::string quoted = json::quote_text(file.string());
    print("Attempting to read from path: " + quoted);
    if (!file_exists(file)) {
        return std::unexpected("File does not exist at path: " + quoted);
    }
    auto text = read_text(file);
    if (!text) {
        return std::unexpected("Failed to read file: " + text.error());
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

std::expected<void, std::string> remove_failed_request(const std::filesystem::path& file, std::string_view params,
                                                       JournalLock& lock) {
    const std::lock_guard hold(lock.mutex);

    auto text = read_text(file);
    if (!text) {
        return std::unexpected("Failed to read file: " + text.error());
    }
    auto records = read_journal_text(*text);
    if (!records) {
        return std::unexpected("Failed to parse JSON: " + records.error().describe());
    }
    std::erase_if(*records, [&](const FailedRequest& record) { return record.params == params; });
    if (auto written = replace_file_atomically(file, write_journal_text(*records)); !written) {
        return std::unexpected("Failed to write file: " + os_error_record(written.error()));
    }
    return {};
}

}  // namespace vellara::journal
