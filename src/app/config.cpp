/*
 * Builds the application record and its two start windows on first use, then hands out that same
 * read-only record. The windows share one fixed shape and differ in label, page, title, visibility
 * and background.
 */
#include "app/config.hpp"

#include "app/build_settings.hpp"
#include "build_info/build_info.hpp"

namespace vellara::app {
namespace {

shell::WindowConfig start_window(std::string label, std::string page, std::optional<std::string> title, bool visible,
                                 std::string background) {
    shell::WindowConfig window;
    window.label = std::move(label);
    window.page = std::move(page);
    window.title = std::move(title);
    // Logical pixels here; fixed_size later reads the same numbers as physical ones, so at scale 2
    // these would otherwise cover 800 x 1700 device pixels.
    window.width = 400;
    window.height = 850;
    window.resizable = false;
    window.decorations = false;
    window.always_on_top = true;
    window.visible = visible;
    window.focus = true;
    window.dark_theme = true;
    window.background = std::move(background);
    return window;
}

AppConfig make_config() {
    AppConfig config;
    config.product_name = "Vellara";
    config.version = build::version;
    config.identifier = build_info::identifier;
    config.download_server_url = build_info::download_server_url;
    // Each window's colour before its page paints is the page's own backdrop.
    config.windows.push_back(start_window("main", "index.html", config.product_name, false, "#535353"));
    config.windows.push_back(start_window("splashscreen", "splashscreen.html", std::nullopt, true, "#494949"));
    return config;
}

}  // namespace

const AppConfig& app_config() {
    // Initialised once even if several threads make the first call.
    static const AppConfig config = make_config();
    return config;
}

}  // namespace vellara::app
