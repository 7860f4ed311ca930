// The running executable's folder, as the editor script commands and
// `set_info_path` find it, and the quoted form in which paths are printed.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vellara::link {

// A path written as a quoted literal: in double quotes, each backslash,
// single quote and double quote preceded by a backslash, each character that
// cannot be printed written as "\u{<lower-case hex>}" and each byte that is
// not valid UTF-8 as "\x<two hex digits>".
std::string quoted_literal(std::string_view path);

// The folder of the running executable. Prints "exe_path:" and the
// executable's full path as a quoted literal on standard output first.
// Error: the system's error text when the executable's path is not found.
std::expected<std::filesystem::path, std::string> exe_dir();

}  // namespace vellara::link
