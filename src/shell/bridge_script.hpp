// The page side of the bridge, injected at document start into the top frame
// of every page of the app origin (and no other page): one frozen global
// object through which pages call commands and shell services and hear
// events.
#pragma once

#include <string>
#include <string_view>

namespace vellara::shell {

// Name of the page global and of the script message channel.
inline constexpr std::string_view bridge_global = "__VELLARA__";
inline constexpr std::string_view bridge_channel = "vellara";
// Call names with this prefix are the shell's own services.
inline constexpr std::string_view service_prefix = "shell|";

// Calls post {cmd, args, token} as JSON text through the message channel,
// whose reply (its error message: the text {ok, value}) settles the call's
// promise; the shell
// delivers events through __emit(event, payload). The channel itself is
// visible to every frame, so each call carries the token that only this
// script knows: it lives in the script's closure, never on a global, and the
// script is never injected into frames of other origins.
inline constexpr std::string_view bridge_script_template = R"JS((function () {
  'use strict';
  if (window.__VELLARA__) { return; }
  var token = '@TOKEN@';
  var channel = window.webkit.messageHandlers.vellara;
  var listeners = new Map();
  // The shell answers a call with the text {"ok": flag, "value": value} as
  // the message's error, so no script value crosses into its process; a
  // plain answer comes from WebKit alone, for a call the shell dropped.
  function outcomeOf(error) {
    try {
      var outcome = JSON.parse(error && error.message);
      return outcome && typeof outcome === 'object' && typeof outcome.ok === 'boolean' ? outcome : null;
    } catch (ignored) {
      return null;
    }
  }
  function post(cmd, args) {
    return new Promise(function (resolve, reject) {
      var text;
      try {
        text = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args, token: token });
      } catch (error) {
        reject(String(error && error.message ? error.message : error));
        return;
      }
      channel.postMessage(text).then(function () {
        reject('the call ended without an outcome');
      }, function (error) {
        var outcome = outcomeOf(error);
        if (outcome) {
          (outcome.ok ? resolve : reject)(outcome.value);
        } else {
          reject(String(error && error.message ? error.message : error));
        }
      });
    });
  }
  function listen(event, handler) {
    var set = listeners.get(event);
    if (!set) { set = new Set(); listeners.set(event, set); }
    var entry = function (payload) { handler({ event: event, payload: payload }); };
    set.add(entry);
    return function unlisten() { set.delete(entry); };
  }
  Object.defineProperty(window, '__VELLARA__', {
    value: Object.freeze({
      invoke: function (cmd, args) { return post(cmd, args); },
      service: function (name, args) { return post('shell|' + name, args); },
      listen: listen,
      __emit: function (event, payload) {
        var set = listeners.get(event);
        if (!set) { return; }
        Array.from(set).forEach(function (entry) {
          try { entry(payload); } catch (error) { console.error(error); }
        });
      }
    }),
    writable: false,
    configurable: false
  });
})();)JS";

// The bridge script with its token filled in (the token is hexadecimal text,
// so it needs no quoting).
inline std::string bridge_script(std::string_view token) {
    std::string script(bridge_script_template);
    constexpr std::string_view mark = "@TOKEN@";
    script.replace(script.find(mark), mark.size(), token);
    return script;
}

}  // namespace vellara::shell
