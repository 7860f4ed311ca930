// What the asset protocol ("asset://localhost/<percent-encoded path>") may
// serve: the pictures directly inside the save folder the pages last named,
// nothing else. The pages show saved results through it; without the rule
// any page of the app origin (or script injected into one) could read every
// file the user can.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vellara::shell {

// The folder the pages last named. Set from the page bridge, read by the
// protocol handler; both may run on different threads.
class AssetFolder {
public:
    // Accepts an absolute path without NUL bytes; the folder need not exist
    // yet (it is resolved at each request). Error: why it was refused.
    std::expected<void, std::string> set(std::string_view folder);
    [[nodiscard]] std::optional<std::filesystem::path> get() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> folder_;
};

// Why a request is not served: the HTTP status (403 or 404) and a reason
// for the log.
struct AssetRefusal {
    int status = 403;
    std::string reason;
};

// Whether a file name ends in a picture extension the results use (".png",
// ".jpg", ".jpeg", ".gif", ".webp", ".bmp"; any letter case).
bool is_picture_name(std::string_view file_name);

// The file a request may be served from: `requested` (the decoded path of
// the address) resolved through every link must be a regular picture file
// whose folder is the resolved `folder`. 404 when the file or the folder
// does not exist; 403 for everything else that is refused.
std::expected<std::filesystem::path, AssetRefusal> resolve_asset_file(
    const std::optional<std::filesystem::path>& folder, std::string_view requested);

// Reads a file resolve_asset_file accepted, refusing anything that is not a
// regular file by the time it is opened (a swap between the check and the
// read) and files larger than `max_bytes`.
std::expected<std::string, AssetRefusal> read_asset_file(const std::filesystem::path& file,
                                                         std::size_t max_bytes = std::size_t{256} << 20U);

}  // namespace vellara::shell
