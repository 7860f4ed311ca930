// Turning image addresses into files in the save folder, named
// "qmv_<seconds>_<random>.<extension>".
//
// Unlike a plain "fetch, then write" the body streams into a temporary file
// beside its final place and is renamed only when complete, so a failed or
// abandoned download leaves nothing behind and memory stays flat for large
// images; a name that exists already is never overwritten (the random
// number is drawn again); the extension comes from the address's path, not
// from its query or fragment. The partial file of a download that was
// killed (".download-<random>.part") is removed by the next download into
// the same folder; one that a running download writes stays.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellara::link {

// The time an address gets, counted afresh for each one.
constexpr std::chrono::milliseconds image_download_limit{std::chrono::seconds(30)};

// The largest picture saved: well above the largest the service makes (a
// 4096 x 4096 PNG, at most 64 MiB even as uncompressed RGBA), so only a body
// that is no such picture reaches it.
constexpr std::uintmax_t image_size_limit = std::uintmax_t{256} * 1024 * 1024;

struct ImageFailure {
    std::string text;
    bool timed_out = false;  // the limit ran out; `text` is then libcurl's description
};

// The text after the last "." of the last segment of the address's path;
// nothing when that segment holds no "." or nothing follows it.
std::optional<std::string> image_extension(std::string_view address_path);

// "<save folder>/qmv_<seconds>_<number>.<extension>": the folder text as
// given, then "/" (also after a folder that ends with one).
std::string image_file_path(std::string_view save_folder, std::int64_t seconds, int number, std::string_view extension);

// The seconds and the random number of one file name.
struct NameDraw {
    std::int64_t seconds = 0;
    int number = 0;
};
// Draws a name; empty: the clock's seconds since the Unix epoch and a number
// drawn uniformly from 1000 to 9999. Called again when a name is taken.
using NameSource = std::function<NameDraw()>;

// Downloads one address into the save folder (created with its missing
// parents once an image arrives) and gives the saved file's path. Only
// pictures are saved: the address's extension must name a picture type
// (see link/picture_type.hpp), the body must begin with that type's
// signature and hold at most `max_bytes`. Errors: the address parser's
// description, "下载图片失败: <status> <reason>" for a status outside 2xx,
// "保存图片失败" for an address whose path has no extension, "保存图片失败: "
// and the reason for an extension, content or size that is no picture's,
// the client's description, the system's error text; or a time-out when
// `limit` ran out. A refused body leaves no file behind.
std::expected<std::string, ImageFailure> download_image(const std::string& url, const std::string& save_folder,
                                                        std::chrono::milliseconds limit = image_download_limit,
                                                        NameSource names = {},
                                                        std::uintmax_t max_bytes = image_size_limit);

// Receives each line printed about a failed address.
using LineSink = std::function<void(std::string_view line)>;

// The addresses one after the other, each under `limit`. A failure prints
// "下载图片失败: <error>", a time-out "下载图片超时", through `lines`, and the
// next address follows. The saved paths joined by ";", or, when none was
// saved, the error "所有图片下载失败: " followed by each address's error (or
// "下载图片超时") joined by "; "; just "所有图片下载失败" for an empty list.
std::expected<std::string, std::string> download_images(const std::vector<std::string>& urls,
                                                        const std::string& save_folder, std::chrono::milliseconds limit,
                                                        const LineSink& lines);

}  // namespace vellara::link
