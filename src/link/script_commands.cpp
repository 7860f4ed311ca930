/*
 * Runs an editor script in two steps, finding its path through the given locator and then starting
 * the editor with it. A locator error ends the call before any process is started.
 */
#include "link/script_commands.hpp"

namespace vellara::link {

asio::awaitable<std::expected<std::string, std::string>> run_editor_script(EditorScript script, std::string pspath,
                                                                           ScriptLocator locate) {
    auto script_path = locate(script.file);
    if (!script_path) {
        co_return std::unexpected(script_path.error());
    }
    auto ran = co_await run_jsx_file(*script_path, std::move(pspath));
    if (!ran && script.wrapped) {
        co_return std::unexpected("Error executing JSX file '" + *script_path + "': " + ran.error());
    }
    co_return ran;
}

// For "a.png" at 1, -2 with size 30 by 40 this gives "a.png,1,-2,30,40".
std::string add_image_data(const ImagePlacement& placement) {
    return placement.url + "," + std::to_string(placement.x) + "," + std::to_string(placement.y) + "," +
           std::to_string(placement.width) + "," + std::to_string(placement.height);
}

asio::awaitable<std::expected<std::string, std::string>> add_image(ImagePlacement placement, std::string pspath,
                                                                   SocketPostTarget target, ScriptLocator locate) {
    // The post is awaited first, so the placement is sent before the script starts.
    co_await post_socket_message("addimage", add_image_data(placement), target);
    co_return co_await run_editor_script(editor_scripts::add_image, std::move(pspath), std::move(locate));
}

}  // namespace vellara::link
