/*
 * Saves pictures from a list of addresses, one after the other. The extension in an address picks
 * the picture type before the request goes out; the head check then judges status and extension,
 * and the start check compares the first bytes of the body with that type's signature. A body that
 * passes waits in a temporary file in the save folder until it is published under a drawn name,
 * with a new draw while the name is taken. Paths and failures are collected apart, so a failed
 * address does not stop those after it.
 */
#include "link/image_download.hpp"

#include "http/address.hpp"
#include "http/client.hpp"
#include "http/temp_file.hpp"
#include "link/picture_type.hpp"
#include "platform/os_error.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>

namespace vellara::link {
namespace {

// How often a taken name is drawn again before the save gives up.
constexpr int max_name_draws = 100;

std::int64_t unix_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

NameSource clock_and_random_names() {
    // The generator sits behind a shared pointer because std::function copies its callable: copies
    // then advance one sequence instead of each repeating the same numbers.
    auto random = std::make_shared<std::mt19937>(std::random_device{}());
    return [random] {
        std::uniform_int_distribution<int> draw(1000, 9999);
        return NameDraw{unix_seconds(), draw(*random)};
    };
}

// The folder the saved file lands in, for the temporary file beside it:
// the same folder the joined text names ("" names the root, like "/").
std::filesystem::path landing_folder(const std::string& save_folder) {
    // The added "/name" makes the folder follow the same joining as image_file_path. An empty
    // folder text gives "/name" and so "/", where a path made from the empty text alone would be
    // relative to the working directory.
    return std::filesystem::path(save_folder + "/name").parent_path();
}

http::HeadCheck image_head_check(std::optional<std::string> extension, std::optional<PictureType> type) {
    return [extension = std::move(extension), type](const http::Head& head) -> std::expected<void, std::string> {
        // The status is tested first, so a 404 for an address without an extension is reported as
        // the failed download, not as an unsuitable name.
        if (head.status < 200 || head.status > 299) {
            return std::unexpected("下载图片失败: " + http::status_text(head));
        }
        if (!extension) {
            return std::unexpected(std::string("保存图片失败"));
        }
        if (!type) {
            return std::unexpected("保存图片失败: 扩展名 \"" + *extension + "\" 不是可保存的图片类型 (" +
                                   std::string(picture_extensions_text) + ")");
        }
        return {};
    };
}

http::BodyStartCheck image_start_check(PictureType type) {
    return [type](std::string_view start) -> std::expected<void, std::string> {
        // Runs on the beginning of the body, so content of another type is refused even when the
        // address carries a picture's extension.
        if (!has_picture_signature(type, start)) {
            return std::unexpected("保存图片失败: 内容不是 " + std::string(picture_type_name(type)) + " 图片");
        }
        return {};
    };
}

// "256 MiB", "64 KiB" or "1000 字节".
std::string size_text(std::uintmax_t bytes) {
    constexpr std::uintmax_t kib = 1024;
    // Only whole multiples are shortened, so the text is exact: 1536 leaves 512 over a KiB and
    // stays in bytes. Zero divides evenly by everything and would read "0 MiB" without the first
    // condition.
    if (bytes > 0 && bytes % (kib * kib) == 0) {
        return std::to_string(bytes / (kib * kib)) + " MiB";
    }
    if (bytes > 0 && bytes % kib == 0) {
        return std::to_string(bytes / kib) + " KiB";
    }
    return std::to_string(bytes) + " 字节";
}

}  // namespace

std::optional<std::string> image_extension(std::string_view address_path) {
    // Only the last segment counts: "/v1.2/photo" has a dot in a folder name and gives nothing,
    // while "/a/photo.tar.png" gives "png".
    const auto slash = address_path.rfind('/');
    const std::string_view segment = slash == std::string_view::npos ? address_path : address_path.substr(slash + 1);
    const auto dot = segment.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == segment.size()) {
        return std::nullopt;
    }
    return std::string(segment.substr(dot + 1));
}

std::string image_file_path(std::string_view save_folder, std::int64_t seconds, int number,
                            std::string_view extension) {
    return std::string(save_folder) + "/qmv_" + std::to_string(seconds) + "_" + std::to_string(number) + "." +
           std::string(extension);
}

std::expected<std::string, ImageFailure> download_image(const std::string& url, const std::string& save_folder,
                                                        std::chrono::milliseconds limit, NameSource names,
                                                        std::uintmax_t max_bytes) {
    auto address = http::parse_address(url);
    if (!address) {
        return std::unexpected(ImageFailure{address.error()});
    }
    const auto extension = image_extension(address->path);
    // Stays empty both for a missing extension and for one that names no picture type; the head
    // check tells the two apart for its error text.
    const auto type = extension ? picture_type_of_extension(*extension) : std::nullopt;

    http::Request request;
    request.url = url;
    request.timeout = limit;
    // The limit is the only bound on an address, its connection included.
    request.connect_timeout = limit;
    http::DownloadOptions options;
    options.check = image_head_check(extension, type);
    options.create_folder = true;
    options.max_body = max_bytes;
    // Without a type there is no signature to compare with, and none is needed: the head check
    // refuses such an address before its body counts.
    if (type) {
        options.check_start = image_start_check(*type);
        options.start_length = picture_signature_length;
    }

    const std::filesystem::path folder = landing_folder(save_folder);
    if (type) {
        // Before a new partial file is written here, the ones that killed
        // downloads left go; those of downloads that still run stay.
        http::remove_abandoned_temp_files(folder, http::download_stem);
    }
    auto downloaded = http::download_to_folder(request, folder, options);
    if (!downloaded) {
        const auto& error = downloaded.error();
        // Reworded here so that the message names the limit in force, such as "256 MiB" for the
        // default.
        if (error.kind == http::ErrorKind::body_limit) {
            return std::unexpected(ImageFailure{"保存图片失败: 图片大于 " + size_text(max_bytes)});
        }
        return std::unexpected(ImageFailure{error.text, error.kind == http::ErrorKind::timed_out});
    }
    // The head check refused an address without a picture's extension already.
    if (!extension || !type) {
        return std::unexpected(ImageFailure{"保存图片失败"});
    }

    // An empty std::function throws when called, so the default source has to be in place before
    // the loop.
    if (!names) {
        names = clock_and_random_names();
    }
    for (int attempt = 0; attempt < max_name_draws; ++attempt) {
        const NameDraw name = names();
        const std::string path = image_file_path(save_folder, name.seconds, name.number, *extension);
        // Two results in one: the outer one holds a system error, which ends the save, and the
        // inner false means only that the name exists. The finished download is kept across draws,
        // so a taken name costs no second request.
        auto published = downloaded->file.publish_new(path);
        if (!published) {
            return std::unexpected(ImageFailure{published.error()});
        }
        if (!*published) {
            continue;  // the name is taken: draw again, never overwrite
        }
        std::error_code error;
        // The overload with an error code does not throw; a lookup that fails counts as a missing
        // file and ends in the same error.
        if (!std::filesystem::exists(path, error)) {
            return std::unexpected(ImageFailure{"保存图片失败"});
        }
        return path;
    }
    // Reached when all 100 draws hit existing names, so the caller gets the system's text for an
    // existing file.
    return std::unexpected(ImageFailure{platform::os_error_text(EEXIST)});
}

std::expected<std::string, std::string> download_images(const std::vector<std::string>& urls,
                                                        const std::string& save_folder, std::chrono::milliseconds limit,
                                                        const LineSink& lines) {
    std::string joined;
    std::string failures;
    for (const auto& url : urls) {
        // The limit starts afresh here, so three addresses at 30 seconds each may take about 90
        // seconds in all.
        auto saved = download_image(url, save_folder, limit);
        if (saved) {
            if (!joined.empty()) {
                joined += ';';
            }
            joined += *saved;
            continue;
        }
        // The fixed time-out text replaces the client's description and is printed without the
        // prefix that other failures get.
        const std::string failure = saved.error().timed_out ? "下载图片超时" : saved.error().text;
        lines(saved.error().timed_out ? failure : "下载图片失败: " + failure);
        if (!failures.empty()) {
            failures += "; ";
        }
        failures += failure;
    }
    // A saved path is never empty, so an empty text means nothing was saved. With at least one
    // picture saved the call succeeds, and the failures have been told only through `lines`.
    if (joined.empty()) {
        // The reasons go along, so the run's log record tells why.
        return std::unexpected(failures.empty() ? std::string("所有图片下载失败") : "所有图片下载失败: " + failures);
    }
    return joined;
}

}  // namespace vellara::link
