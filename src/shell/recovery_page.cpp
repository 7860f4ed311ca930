/*
 * Joins raw HTML pieces (head, optional title bar, body with its script) and then replaces the
 * @...@ marks in the joined text. Titles and labels are constants of the header; the address comes
 * from the caller, so script_string turns it into a literal before it enters the script. The page
 * refers to no outside resource and reaches the shell through window.__VELLARA__.
 */
#include "shell/recovery_page.hpp"

#include <nlohmann/json.hpp>

namespace vellara::shell {
namespace {

// The colours and sizes of the interface's frame: page #535353, title bar
// #2f2f2f, 30 pixels high, text white at 90 %.
constexpr std::string_view head = R"HTML(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width">
<title>@TITLE@</title>
<style>
html, body { margin: 0; }
body { background: #535353; color: rgba(255, 255, 255, 0.9); font-family: sans-serif; user-select: none; }
#recovery-bar { position: fixed; top: 0; left: 0; width: 100%; height: 30px; padding-left: 12px;
  box-sizing: border-box; display: flex; align-items: center; background: #2f2f2f; font-size: 14px;
  cursor: grabbing; }
main { position: fixed; top: 30px; right: 0; bottom: 0; left: 0; display: flex; flex-direction: column;
  align-items: center; justify-content: center; padding: 0 32px 30px; text-align: center; }
h1 { margin: 0 0 12px; font-size: 18px; font-weight: normal; }
p { margin: 0 0 28px; font-size: 14px; line-height: 1.6; color: rgba(255, 255, 255, 0.7); }
button { min-width: 96px; margin: 0 8px; padding: 8px 16px; border: 1px solid #888888; border-radius: 4px;
  background: transparent; color: #ffffff; font-size: 14px; cursor: pointer; outline: none; }
button:hover { background: #2f2f2f; }
#recovery-reload { border-color: #56a8ff; background: #56a8ff; }
#recovery-reload:hover { background: #3d8fe6; }
</style>
</head>
<body>
)HTML";

// Left out for a window with its own frame; the script in `body` then finds no such element and
// skips the drag handler.
constexpr std::string_view bar = R"HTML(<div id="recovery-bar">Vellara</div>
)HTML";

// @ADDRESS@ stands without quotes because script_string supplies them. The reload button uses
// location.replace, so the loaded page takes this page's place in the history.
constexpr std::string_view body = R"HTML(<main>
<h1>@TITLE@</h1>
<p>页面多次意外退出，已停止自动重新加载。</p>
<div>
<button type="button" id="recovery-reload">@RELOAD@</button>
<button type="button" id="recovery-close">@CLOSE@</button>
</div>
</main>
<script>
(function () {
  'use strict';
  var address = @ADDRESS@;
  // One page pixel per device pixel, as on the interface's pages (the
  // windows are sized in device pixels): at a desktop scale S the body is
  // laid out S times the viewport and drawn at 1/S. A transform, not a zoom,
  // which would raise every text to the engine's minimum size.
  function fitScale() {
    var scale = window.devicePixelRatio || 1;
    var body = document.body.style;
    body.width = 100 * scale + 'vw';
    body.height = 100 * scale + 'vh';
    body.transform = scale > 1 ? 'scale(' + 1 / scale + ')' : '';
    body.transformOrigin = '0 0';
    document.documentElement.style.overflow = 'hidden';
  }
  fitScale();
  window.addEventListener('resize', fitScale);
  function service(name) {
    var bridge = window.__VELLARA__;
    if (bridge) { bridge.service(name).catch(function (error) { console.error(error); }); }
  }
  document.getElementById('recovery-reload').addEventListener('click', function () {
    location.replace(address);
  });
  document.getElementById('recovery-close').addEventListener('click', function () {
    service('window.close');
  });
  var bar = document.getElementById('recovery-bar');
  if (bar) {
    bar.addEventListener('mousedown', function (event) {
      if (event.button === 0) { service('window.startDragging'); }
    });
  }
})();
</script>
</body>
</html>
)HTML";

// The search resumes behind the inserted value, so a value containing its own mark is not expanded
// again and the loop ends. `mark` must not be empty: an empty one matches at every position.
void replace_all(std::string& text, std::string_view mark, std::string_view value) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
        text.replace(at, mark.size(), value);
    }
}

// `text` as a script string literal that cannot end the script element it
// stands in.
std::string script_string(std::string_view text) {
    // dump adds the quotes and, with `true`, escapes all non-ASCII characters. The replace handler
    // puts U+FFFD in place of invalid UTF-8, where the default one would throw.
    std::string literal =
        nlohmann::json(std::string(text)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    replace_all(literal, "<", "\\u003c");
    return literal;
}

}  // namespace

std::string recovery_page_html(std::string_view address, bool title_bar) {
    std::string page(head);
    if (title_bar) {
        page += bar;
    }
    page += body;
    replace_all(page, "@TITLE@", recovery_title);
    replace_all(page, "@RELOAD@", recovery_reload_label);
    replace_all(page, "@CLOSE@", recovery_close_label);
    // Goes last, so an address that happens to contain @TITLE@ or another mark is left as it is.
    replace_all(page, "@ADDRESS@", script_string(address));
    return page;
}

}  // namespace vellara::shell
