/*
 * Turns named calls from the pages into calls of the link functions, and their results into JSON
 * outcomes. A body that takes arguments reads them through ArgReader, asks for the reader's error
 * once after the last read, and calls into link only when there is none. Editor scripts and the
 * placing and saving of images are asynchronous bodies, which own their invocation; folder and
 * path commands are synchronous ones, which borrow it. The rows array ties each name to its body,
 * and script_rows hands that array to the command table.
 */
#include "commands/args.hpp"
#include "commands/rows.hpp"
#include "link/folders.hpp"
#include "link/image_listing.hpp"
#include "link/save_change_image.hpp"
#include "link/script_commands.hpp"

#include <array>

namespace vellara::commands {
namespace {

using nlohmann::ordered_json;

// The text becomes a JSON string as it stands and is not parsed: a result of {"a":1} reaches the
// caller as one string, not as an object. An error text passes through unchanged.
Outcome text_outcome(const std::expected<std::string, std::string>& result) {
    if (!result) {
        return std::unexpected(result.error());
    }
    return ordered_json(*result);
}

// ---- editor script commands ----

// The commands that take only `pspath`.
asio::awaitable<Outcome> run_script_command(shell::Invocation call, link::EditorScript script) {
    // The coroutine frame owns call, because it is taken by value; a reference could outlive its
    // target while the task is suspended.
    ArgReader args(call.name, call.args);
    std::string pspath = args.text("pspath");
    if (const auto& error = args.error()) {
        co_return std::unexpected(*error);
    }
    co_return text_outcome(co_await link::run_editor_script(script, std::move(pspath)));
}

// Not a coroutine itself: it moves the invocation into run_script_command's frame and returns that
// task. An asio awaitable starts only when awaited or spawned, so no argument is read before then.
// The wrappers below work alike and differ in the script they name.
asio::awaitable<Outcome> execute_jsx_command(shell::Invocation call) {
    return run_script_command(std::move(call), link::editor_scripts::get_layer);
}
asio::awaitable<Outcome> execute_add_image_jsx_command(shell::Invocation call) {
    return run_script_command(std::move(call), link::editor_scripts::get_layer_by_result);
}
asio::awaitable<Outcome> get_layer_info_command(shell::Invocation call) {
    return run_script_command(std::move(call), link::editor_scripts::get_layer_info);
}
asio::awaitable<Outcome> export_mask_command(shell::Invocation call) {
    return run_script_command(std::move(call), link::editor_scripts::export_mask);
}
asio::awaitable<Outcome> export_selection_command(shell::Invocation call) {
    return run_script_command(std::move(call), link::editor_scripts::export_selection);
}
asio::awaitable<Outcome> export_selection_bak_command(shell::Invocation call) {
    return run_script_command(std::move(call), link::editor_scripts::export_selection_bak);
}

// The placement commands require the four integers; the script reads its
// placement from the store, so their values go nowhere.
asio::awaitable<Outcome> run_placement_command(shell::Invocation call, link::EditorScript script) {
    ArgReader args(call.name, call.args);
    // Each read is made for what it leaves in args.error(), checked below, not for the value it
    // returns.
    args.i32("x");
    args.i32("y");
    args.i32("width");
    args.i32("height");
    std::string pspath = args.text("pspath");
    if (const auto& error = args.error()) {
        co_return std::unexpected(*error);
    }
    co_return text_outcome(co_await link::run_editor_script(script, std::move(pspath)));
}

asio::awaitable<Outcome> draw_image_command(shell::Invocation call) {
    return run_placement_command(std::move(call), link::editor_scripts::place_at_coordinate);
}
asio::awaitable<Outcome> dram_image_mask_command(shell::Invocation call) {
    return run_placement_command(std::move(call), link::editor_scripts::place_at_mask);
}

// Unlike the placement commands above, this one passes its coordinates and size on, inside the
// ImagePlacement.
asio::awaitable<Outcome> add_image_command(shell::Invocation call) {
    ArgReader args(call.name, call.args);
    link::ImagePlacement placement;
    placement.url = args.text("url");
    placement.x = args.i32("x");
    placement.y = args.i32("y");
    placement.width = args.i32("width");
    placement.height = args.i32("height");
    std::string pspath = args.text("pspath");
    if (const auto& error = args.error()) {
        co_return std::unexpected(*error);
    }
    co_return text_outcome(co_await link::add_image(std::move(placement), std::move(pspath)));
}

// ---- images and folders ----

asio::awaitable<Outcome> save_change_image_command(shell::Invocation call) {
    ArgReader args(call.name, call.args);
    std::vector<std::string> urls = args.texts("urls");
    std::string savepath = args.text("savepath");
    if (const auto& error = args.error()) {
        co_return std::unexpected(*error);
    }
    co_return text_outcome(co_await link::save_change_image(std::move(urls), std::move(savepath)));
}

// Runs inside the dispatch call, so the main thread waits until the listing has returned.
Outcome get_images_with_ybq_command(const shell::Invocation& call) {
    ArgReader args(call.name, call.args);
    const std::string folderpath = args.text("folderpath");
    if (const auto& error = args.error()) {
        return std::unexpected(*error);
    }
    auto images = link::get_images_with_ybq(folderpath);
    if (!images) {
        return std::unexpected(images.error());
    }
    return ordered_json(*images);
}

Outcome open_folder_command(const shell::Invocation& call) {
    ArgReader args(call.name, call.args);
    const std::string folderpath = args.text("folderpath");
    if (const auto& error = args.error()) {
        return std::unexpected(*error);
    }
    return text_outcome(link::open_folder(folderpath));
}

Outcome get_app_path_command(const shell::Invocation& /*call*/) { return text_outcome(link::get_app_path()); }

Outcome get_install_path_command(const shell::Invocation& /*call*/) { return text_outcome(link::get_install_path()); }

Outcome set_info_path_command(const shell::Invocation& call) {
    ArgReader args(call.name, call.args);
    const std::string content = args.text("content");
    if (const auto& error = args.error()) {
        return std::unexpected(*error);
    }
    return text_outcome(link::set_info_path(content));
}

// Each row fills exactly one slot: the second field for a synchronous body, the third for an
// asynchronous one. The pointer types differ, so a body in the wrong slot does not compile, but a
// row with both slots null would. find_command compares these names letter for letter, so callers
// must send "dram_image_mask" in just this spelling.
constexpr std::array rows = {
    CommandRow{"execute_jsx", nullptr, execute_jsx_command},
    CommandRow{"execute_add_image_jsx", nullptr, execute_add_image_jsx_command},
    CommandRow{"get_layer_info", nullptr, get_layer_info_command},
    CommandRow{"export_mask", nullptr, export_mask_command},
    CommandRow{"export_selection", nullptr, export_selection_command},
    CommandRow{"export_selection_bak", nullptr, export_selection_bak_command},
    CommandRow{"draw_image", nullptr, draw_image_command},
    CommandRow{"dram_image_mask", nullptr, dram_image_mask_command},
    CommandRow{"add_image", nullptr, add_image_command},
    CommandRow{"save_change_image", nullptr, save_change_image_command},
    CommandRow{"get_images_with_ybq", get_images_with_ybq_command, nullptr},
    CommandRow{"open_folder", open_folder_command, nullptr},
    CommandRow{"get_app_path", get_app_path_command, nullptr},
    CommandRow{"get_install_path", get_install_path_command, nullptr},
    CommandRow{"set_info_path", set_info_path_command, nullptr},
};

}  // namespace

// The span refers to the array itself, which has static storage, so it stays valid for the whole
// run.
std::span<const CommandRow> script_rows() { return rows; }

}  // namespace vellara::commands
