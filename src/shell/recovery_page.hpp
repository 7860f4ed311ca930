// The page a window shows in place of its own page once that page's web
// process has died again and again: it says so, and offers to load the page
// once more or to close the window. It is built into the program, so it
// shows whatever state the interface's own files are in.
#pragma once

#include <string>
#include <string_view>

namespace vellara::shell {

// The page's own texts.
inline constexpr std::string_view recovery_title = "页面已停止运行";
inline constexpr std::string_view recovery_reload_label = "重新加载";
inline constexpr std::string_view recovery_close_label = "关闭";

// The HTML of the page standing for the page at `address`: "重新加载" loads
// that address afresh, "关闭" closes the window (through the bridge's own
// window service). With `title_bar`, for a window without a frame, the page
// has a bar to move the window by, as the interface's title bar is.
std::string recovery_page_html(std::string_view address, bool title_bar);

}  // namespace vellara::shell
