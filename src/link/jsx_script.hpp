// Starting the image editor with one of the editor side's script files: the
// editor's executable gets "-execute" and `$.evalFile("<script path>")`, each
// as one argument, and the call waits until the editor process has ended.
#pragma once

#include <asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vellara::link {

// "<folder>/resources/<file name>"; no separator is added after a part that
// already ends with one. "Invalid path" when the result is not valid UTF-8.
std::expected<std::string, std::string> script_path_in(const std::filesystem::path& exe_folder,
                                                       std::string_view file_name);

// The script path beside the running executable (`exe_dir`, which prints
// its "exe_path:" line). Error: `exe_dir`'s error text, or "Invalid path".
std::expected<std::string, std::string> jsx_script_path(std::string_view file_name);

// The second argument of the editor: $.evalFile("<script path>"), the path
// unchanged (no escaping, no extra quotes).
std::string eval_file_argument(std::string_view script_path);

// Starts `pspath` (exactly as given) with "-execute" and the evalFile
// argument, drains and drops its output and error streams and waits,
// without holding a thread, for its end. "200" whatever its exit code and
// output; error "JSX execution failed: <system message> (os error N)" when it
// cannot be started or waited for.
asio::awaitable<std::expected<std::string, std::string>> run_jsx_file(std::string script_path, std::string pspath);

}  // namespace vellara::link
