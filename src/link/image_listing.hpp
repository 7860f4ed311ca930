// Body of `get_images_with_ybq`: the images the program saved in a folder,
// newest first.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellara::link {

// The listing pattern "qmv_.*\.(jpg|jpeg|png|gif)$" searched anywhere in a
// file name: "qmv_" somewhere, then the name ends in ".jpg", ".jpeg", ".png"
// or ".gif" after it, with no line break between the two; letter case counts.
bool matches_image_pattern(std::string_view file_name);

// The second "_"-separated field of the file name as a signed 64-bit
// decimal (optional "+" or "-", then digits only, within range); nothing
// when the field is missing or is not such a number.
std::optional<std::int64_t> image_sort_key(std::string_view file_name);

// Listing order of two full paths, by their file names' keys: a path with a
// key before one without; the larger key first. True when `a` goes first;
// used with a stable sort, so equal keys keep the folder's order.
bool compare_image_names(std::string_view a, std::string_view b);

// The matching files directly in the folder, each as "<folder>/<name>" (no
// "/" added after a folder that ends with one), sorted by
// `compare_image_names`. Links count as what they point to; folders and
// entries whose kind cannot be found are never listed; names that are not
// valid UTF-8 are skipped. Error: the system's error text.
std::expected<std::vector<std::string>, std::string> get_images_with_ybq(const std::string& folderpath);

}  // namespace vellara::link
