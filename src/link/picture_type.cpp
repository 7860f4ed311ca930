/*
 * Maps a file extension to a picture type and checks a file's first bytes against that type's
 * signature. The two steps are independent, so a caller needs both to know that name and content
 * agree.
 */
#include "link/picture_type.hpp"

#include <algorithm>
#include <cctype>

namespace vellara::link {
namespace {

// Takes unsigned char because tolower is undefined for negative values; texts of different length
// are unequal.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b,
                              [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// The PNG file signature, and the JPEG start-of-image marker followed by the
// first byte of the next marker.
constexpr std::string_view png_signature{"\x89PNG\r\n\x1a\n", 8};
constexpr std::string_view jpeg_signature{"\xff\xd8\xff", 3};

}  // namespace

std::optional<PictureType> picture_type_of_extension(std::string_view extension) {
    if (equal_ignoring_case(extension, "png")) {
        return PictureType::png;
    }
    if (equal_ignoring_case(extension, "jpg") || equal_ignoring_case(extension, "jpeg")) {
        return PictureType::jpeg;
    }
    return std::nullopt;
}

bool has_picture_signature(PictureType type, std::string_view first_bytes) {
    // Fewer bytes than the signature has never match, so a cut-off or empty file is refused.
    return first_bytes.starts_with(type == PictureType::png ? png_signature : jpeg_signature);
}

std::string_view picture_type_name(PictureType type) { return type == PictureType::png ? "PNG" : "JPEG"; }

}  // namespace vellara::link
