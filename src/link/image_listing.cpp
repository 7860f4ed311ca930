/*
 * Lists a folder's saved images with the newest first, taking a name's second "_" field as the
 * measure of age. The listing reads the folder entry by entry, keeps regular files whose names fit
 * the pattern, and sorts the collected full paths at the end. Sorting works out both keys afresh
 * for each comparison, so no state is kept between calls.
 */
#include "link/image_listing.hpp"

#include "json/utf8.hpp"
#include "link/exe_dir.hpp"
#include "platform/os_error.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <system_error>

namespace vellara::link {
namespace {

// Keys are read from the name alone, because an underscore in a folder would shift the fields:
// "/my_pics/qmv_5_a.png" must give 5, not "pics/qmv".
std::string_view file_name_of(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool matches_image_pattern(std::string_view name) {
    static constexpr std::array<std::string_view, 4> endings = {".jpg", ".jpeg", ".png", ".gif"};
    return std::ranges::any_of(endings, [name](std::string_view ending) {
        if (!name.ends_with(ending)) {
            return false;
        }
        // For "a_qmv_7.png" the dot is at 7 and "qmv_" is found at 2, so 2 + 4 <= 7 holds and the
        // name matches.
        const std::size_t dot = name.size() - ending.size();
        // ".*" stops at a line break: "qmv_" must follow the last one before the dot.
        const std::size_t line_break = name.substr(0, dot).rfind('\n');
        const std::size_t from = line_break == std::string_view::npos ? 0 : line_break + 1;
        const std::size_t found = name.find("qmv_", from);
        return found != std::string_view::npos && found + 4 <= dot;
    });
}

std::optional<std::int64_t> image_sort_key(std::string_view file_name) {
    const auto first = file_name.find('_');
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view field = file_name.substr(first + 1);
    // Without a second "_" the field runs to the end of the name, extension included:
    // "qmv_17_a.png" has the key 17, while "qmv_17.png" leaves "17.png" and has none.
    field = field.substr(0, field.find('_'));
    if (field.starts_with('+')) {
        field.remove_prefix(1);
        // With the "+" gone, from_chars would accept "+-5" as -5, so a second sign is refused
        // here.
        if (field.starts_with('-')) {
            return std::nullopt;
        }
    }
    // from_chars takes an optional "-" and digits; nothing may follow them.
    std::int64_t key = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), key);
    if (error != std::errc() || end != field.data() + field.size() || field.empty()) {
        return std::nullopt;
    }
    return key;
}

bool compare_image_names(std::string_view a, std::string_view b) {
    const auto key_a = image_sort_key(file_name_of(a));
    const auto key_b = image_sort_key(file_name_of(b));
    if (key_a && key_b) {
        return *key_a > *key_b;
    }
    // Two names without keys are equal in both directions, which keeps this a valid ordering for
    // the sort.
    return key_a.has_value() && !key_b.has_value();
}

std::expected<std::vector<std::string>, std::string> get_images_with_ybq(const std::string& folderpath) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folderpath, error);
    if (error) {
        return std::unexpected(platform::os_error_text(error.value()));
    }
    const std::string prefix = folderpath.ends_with('/') ? folderpath : folderpath + "/";
    std::vector<std::string> found;
    for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) {
            return std::unexpected(platform::os_error_text(error.value()));
        }
        const std::string name = it->path().filename().native();
        // A separate error code, so one unreadable entry is skipped and does not end the whole
        // listing.
        std::error_code kind_error;
        // Follows links; an entry whose kind cannot be found counts as no file.
        if (!it->is_regular_file(kind_error) || kind_error) {
            continue;
        }
        if (json::is_valid_utf8(name) && matches_image_pattern(name)) {
            found.push_back(prefix + name);
        }
    }
    // A failed increment turns the iterator into the end iterator, so the loop simply stops; this
    // check tells a read error from a finished folder.
    if (error) {
        return std::unexpected(platform::os_error_text(error.value()));
    }
    std::ranges::stable_sort(found,
                             [](const std::string& a, const std::string& b) { return compare_image_names(a, b); });
    return found;
}

}  // namespace vellara::link
