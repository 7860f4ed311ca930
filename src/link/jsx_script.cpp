/*
 * Builds the path of a script under the "resources" folder, wraps it in an evalFile expression and
 * runs the editor with that as an argument. Locating and running are separate steps, so a caller
 * first gets the path and then hands it to the run.
 */
#include "link/jsx_script.hpp"

#include "json/utf8.hpp"
#include "link/exe_dir.hpp"
#include "platform/process.hpp"

namespace vellara::link {

std::expected<std::string, std::string> script_path_in(const std::filesystem::path& exe_folder,
                                                       std::string_view file_name) {
    auto path = (exe_folder / "resources" / std::string(file_name)).native();
    // A native path may hold any bytes, so the joined result is checked, folder part included.
    if (!json::is_valid_utf8(path)) {
        return std::unexpected(std::string("Invalid path"));
    }
    return path;
}

std::expected<std::string, std::string> jsx_script_path(std::string_view file_name) {
    auto folder = exe_dir();
    if (!folder) {
        return std::unexpected(folder.error());
    }
    return script_path_in(*folder, file_name);
}

std::string eval_file_argument(std::string_view script_path) {
    return "$.evalFile(\"" + std::string(script_path) + "\")";
}

asio::awaitable<std::expected<std::string, std::string>> run_jsx_file(std::string script_path, std::string pspath) {
    platform::ProcessSpec spec{std::move(pspath), {"-execute", eval_file_argument(script_path)}};
    auto ended = co_await platform::run_process_drained(std::move(spec));
    if (!ended) {
        co_return std::unexpected("JSX execution failed: " + ended.error());
    }
    // The ended process's result is not looked at: "200" says only that it started and finished.
    co_return std::string("200");
}

}  // namespace vellara::link
