// Local files the app's pages fetch by address instead of receiving them in
// a bridge reply: a picture of several megabytes would otherwise cross as one
// JSON text built, copied and parsed on the GUI thread and in the page.
//
// A page of the app asks the bridge for a file by path (the same pages, with
// the same token, that may read a file through the bridge at all); the shell
// answers with the file's size and, for a regular file within the read limit,
// an address holding a random token. The address serves that file once, to
// the web view that asked, read when it is fetched. No address takes a path:
// a page that was given no token cannot name a file.
#pragma once

#include "shell/shell.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vellara::shell {

// Address path of the granted files under the app origin; the token follows.
inline constexpr std::string_view file_grant_prefix = "/.file/";

// What a page learns about a file it asked for: its size, and the token of
// its address (none when the file is larger than the read limit, which the
// page refuses from the size alone).
struct FileOffer {
    std::uint64_t size = 0;
    std::optional<std::string> token;
};

// The outstanding grants of the process. Offered from the bridge, taken by
// the scheme handler; both may run on different threads.
class FileGrants {
public:
    // Only the newest grants are kept: a page that measured a file and never
    // fetched it leaves nothing behind for long.
    static constexpr std::size_t capacity = 32;

    // Offers `path` to the web view `owner` (only compared, never used).
    // Errors: those of regular_file_size ("cannot read <path>: ...").
    Result<FileOffer> offer(const std::string& path, const void* owner, std::size_t limit);

    // The path granted under `token` to `owner`, used up; none for an unknown
    // token, a used one, or another view's.
    std::optional<std::string> take(std::string_view token, const void* owner);

private:
    struct Grant {
        std::string token;
        std::string path;
        const void* owner = nullptr;
    };
    std::mutex mutex_;
    std::deque<Grant> grants_;
};

}  // namespace vellara::shell
