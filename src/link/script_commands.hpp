// Bodies of the nine editor script commands. Each starts the editor with its
// script and replies "200" once the editor process has ended; what the
// script finds comes back on its own, as a message on the local socket.
#pragma once

#include "link/jsx_script.hpp"
#include "link/socket_post.hpp"

#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace vellara::link {

struct EditorScript {
    std::string_view file;
    // Wrapped rejections name the script: "Error executing JSX file '<path>': …".
    bool wrapped = false;
};

namespace editor_scripts {
inline constexpr EditorScript get_layer{"getLayer.jsx", true};                           // execute_jsx
inline constexpr EditorScript get_layer_by_result{"getLayerByResult.jsx", true};         // execute_add_image_jsx
inline constexpr EditorScript get_layer_info{"getLayerInfo.jsx", false};                 // get_layer_info
inline constexpr EditorScript export_mask{"exportMask.jsx", false};                      // export_mask
inline constexpr EditorScript export_selection{"exportSelection.jsx", false};            // export_selection
inline constexpr EditorScript export_selection_bak{"exportSelectionBak.jsx", false};     // export_selection_bak
inline constexpr EditorScript place_at_coordinate{"placeImageAtCoordinate.jsx", false};  // draw_image
inline constexpr EditorScript place_at_mask{"placeImageAtMask.jsx", false};              // dram_image_mask
inline constexpr EditorScript add_image{"addImage.jsx", false};                          // add_image
}  // namespace editor_scripts

// Finds a script's path by its file name; `jsx_script_path` in the program,
// a folder of the test's own in tests.
using ScriptLocator = std::function<std::expected<std::string, std::string>(std::string_view file_name)>;

// Builds the script path and runs the editor with it. "200", or the
// locator's error, or `run_jsx_file`'s error, wrapped when the script says so.
asio::awaitable<std::expected<std::string, std::string>> run_editor_script(EditorScript script, std::string pspath,
                                                                           ScriptLocator locate = jsx_script_path);

// Where `add_image` places an image: the file and its rectangle.
struct ImagePlacement {
    std::string url;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// "<url>,<x>,<y>,<width>,<height>", nothing in `url` escaped.
std::string add_image_data(const ImagePlacement& placement);

// Posts the placement as `addimage` to the message socket (waiting for the
// server to have stored it), then runs addImage.jsx. Plain rejections.
asio::awaitable<std::expected<std::string, std::string>> add_image(ImagePlacement placement, std::string pspath,
                                                                   SocketPostTarget target = {},
                                                                   ScriptLocator locate = jsx_script_path);

}  // namespace vellara::link
