/*
 * Keeps the folder that pictures may come from, decides whether a requested path lies directly in
 * it, and reads the accepted file. The folder is the only shared state and sits behind a mutex;
 * resolving and reading work on values passed in. A path should go through resolve_asset_file
 * first, as read_asset_file knows nothing of the folder. The reading step checks the file type
 * again on the open descriptor, because the name may have come to mean another file since.
 */
#include "shell/asset_folder.hpp"

#include "platform/file_io.hpp"
#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <system_error>

namespace vellara::shell {
namespace {

AssetRefusal refused(std::string reason) { return AssetRefusal{403, std::move(reason)}; }
AssetRefusal missing(std::string reason) { return AssetRefusal{404, std::move(reason)}; }

std::string lower(std::string_view text) {
    std::string result(text);
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which
    // bytes above 127 are where char is signed.
    std::ranges::transform(result, result.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

}  // namespace

std::expected<void, std::string> AssetFolder::set(std::string_view folder) {
    if (folder.empty()) {
        return std::unexpected(std::string("the asset folder is empty"));
    }
    if (folder.find('\0') != std::string_view::npos) {
        return std::unexpected(std::string("the asset folder holds a NUL character"));
    }
    std::filesystem::path path(folder);
    if (!path.is_absolute()) {
        return std::unexpected("the asset folder is not an absolute path: " + std::string(folder));
    }
    // Locked only once every check has passed, so a refused folder leaves the earlier one in
    // force.
    const std::lock_guard lock(mutex_);
    folder_ = std::move(path);
    return {};
}

// Returns a copy, so the caller works without the lock and a later set does not change its folder
// halfway through.
std::optional<std::filesystem::path> AssetFolder::get() const {
    const std::lock_guard lock(mutex_);
    return folder_;
}

bool is_picture_name(std::string_view file_name) {
    static constexpr std::array<std::string_view, 6> endings = {".png", ".jpg", ".jpeg", ".gif", ".webp", ".bmp"};
    const std::string name = lower(file_name);
    // The name must be longer than the ending: "a.png" passes (5 > 4), a bare ".png" does not.
    return std::ranges::any_of(
        endings, [&name](std::string_view ending) { return name.size() > ending.size() && name.ends_with(ending); });
}

std::expected<std::filesystem::path, AssetRefusal> resolve_asset_file(
    const std::optional<std::filesystem::path>& folder, std::string_view requested) {
    if (!folder) {
        return std::unexpected(refused("no asset folder is set"));
    }
    if (requested.empty() || requested.find('\0') != std::string_view::npos) {
        return std::unexpected(missing("no file is named"));
    }
    const std::filesystem::path path(requested);
    if (!path.is_absolute()) {
        return std::unexpected(refused("not an absolute path"));
    }
    // Judged on the name alone before the disk is touched, so a non-picture gets 403 whether or
    // not it exists.
    if (!is_picture_name(path.filename().native())) {
        return std::unexpected(refused("not a picture"));
    }
    std::error_code error;
    const auto file = std::filesystem::canonical(path, error);
    if (error) {
        return std::unexpected(missing("no such file"));
    }
    const auto allowed = std::filesystem::canonical(*folder, error);
    if (error) {
        return std::unexpected(missing("the asset folder does not exist"));
    }
    // Links are resolved on both sides, so a link inside the folder that
    // points elsewhere is refused, and so is a name with ".." leading out.
    if (file.parent_path() != allowed) {
        // Only direct children pass: with the folder /a/out, /a/out/x.png is accepted, but
        // /a/out/sub/x.png has the parent /a/out/sub and is refused.
        return std::unexpected(refused("outside the asset folder"));
    }
    // Checked again on the resolved name: a link x.png to notes.txt in the same folder passes the
    // first check and stops here.
    if (!is_picture_name(file.filename().native())) {
        return std::unexpected(refused("not a picture"));
    }
    if (!std::filesystem::is_regular_file(file, error) || error) {
        return std::unexpected(refused("not a regular file"));
    }
    return file;
}

std::expected<std::string, AssetRefusal> read_asset_file(const std::filesystem::path& file, std::size_t max_bytes) {
    // No link at the last step and no waiting on a FIFO swapped in since the
    // check.
    platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) {
        // Saved at once, since building the refusal text may overwrite errno.
        const int code = errno;
        return std::unexpected(code == ENOENT ? missing("no such file") : refused(platform::os_error_text(code)));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::unexpected(refused("not a regular file"));
    }
    // Compared before the reserve below, so an oversized file costs no allocation; a file of
    // exactly `max_bytes` passes.
    if (static_cast<std::size_t>(info.st_size) > max_bytes) {
        return std::unexpected(refused("the file is too large"));
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    bool too_large = false;
    const auto read = platform::read_pieces(fd.get(), [&](std::string_view piece) {
        // The file may grow after fstat, so the limit is applied to the bytes that really arrive.
        // Once it is passed, the flag drops all later pieces too; otherwise a smaller one could
        // still fit and be appended after a gap.
        if (too_large || bytes.size() + piece.size() > max_bytes) {
            too_large = true;
            return;
        }
        bytes.append(piece);
    });
    if (!read) {
        return std::unexpected(refused(platform::os_error_text(read.error())));
    }
    if (too_large) {
        return std::unexpected(refused("the file is too large"));
    }
    return bytes;
}

}  // namespace vellara::shell
