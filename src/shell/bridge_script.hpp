// The page side of the bridge, injected at document start into every page of
// the app origin: one frozen global object through which pages call commands
// and shell services and hear events.
#pragma once

#include <string_view>

namespace vellara::shell {

// Name of the page global and of the script message channel.
inline constexpr std::string_view bridge_global = "__VELLARA__";
inline constexpr std::string_view bridge_channel = "vellara";
// Call names with this prefix are the shell's own services.
inline constexpr std::string_view service_prefix = "shell|";

// Calls post {id, cmd, args} as JSON text; the shell settles them through
// __settle(id, ok, value) and delivers events through __emit(event, payload).
inline constexpr std::string_view bridge_script = R"JS((function () {
  'use strict';
  if (window.__VELLARA__) { return; }
  var pending = new Map();
  var listeners = new Map();
  var nextId = 1;
  function post(cmd, args) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        var text = JSON.stringify({ id: id, cmd: String(cmd), args: args === undefined ? {} : args });
        window.webkit.messageHandlers.vellara.postMessage(text);
      } catch (error) {
        pending.delete(id);
        reject(String(error && error.message ? error.message : error));
      }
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
      __settle: function (id, ok, value) {
        var call = pending.get(id);
        if (!call) { return; }
        pending.delete(id);
        (ok ? call.resolve : call.reject)(value);
      },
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

}  // namespace vellara::shell
