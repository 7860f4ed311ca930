// The picture types that downloads may save: those the generation service
// sends and the editor opens. A type is known by the address's extension and
// confirmed by the file's first bytes, so a script, a launcher or an error
// page never lands in the save folder under a picture's name.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace vellara::link {

enum class PictureType { png, jpeg };

// Enough of a file's first bytes to tell every type's signature.
inline constexpr std::size_t picture_signature_length = 8;

// The extensions taken, as a text for messages: "png、jpg、jpeg".
inline constexpr std::string_view picture_extensions_text = "png、jpg、jpeg";

// "png" for png, "jpg" and "jpeg" for jpeg, in any letter case; none for
// any other extension.
std::optional<PictureType> picture_type_of_extension(std::string_view extension);

// Whether the bytes begin with the type's signature.
bool has_picture_signature(PictureType type, std::string_view first_bytes);

// "PNG" or "JPEG", for messages.
std::string_view picture_type_name(PictureType type);

}  // namespace vellara::link
