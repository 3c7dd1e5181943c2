#include "shell/windows/page_scripts.hpp"

#include "platform/page_bridge.hpp"

namespace corbelwick::shell {

namespace {

std::string capabilities_list() {
    std::string list;
    for (auto name : kBridgeCapabilities) {
        if (!list.empty()) list += ", ";
        list += "\"" + std::string(name) + "\"";
    }
    return list;
}

std::string build_bridge_script() {
    std::string ipc(platform::kPageIpcGlobal);
    return R"JS((function () {
  "use strict";
  if (window.__CORBELWICK_NATIVE__ !== undefined && window.__CORBELWICK_DESKTOP__ !== undefined) return;
  function ipc() {
    var bridge = window[")JS" + ipc + R"JS("];
    if (!bridge) throw new Error("The CorbelWick desktop internals are not available in this page.");
    return bridge;
  }
  function invoke(command, args) {
    return ipc().invoke(command, args === undefined ? {} : args);
  }
  async function listen(event, handler) {
    var bridge = ipc();
    var handlerId = bridge.transformCallback(handler);
    var eventId = await bridge.invoke("plugin:event|listen",
        { event: event, target: { kind: "Any" }, handler: handlerId });
    return function unlisten() {
      var current = ipc();
      current.unregisterCallback(handlerId);
      return current.invoke("plugin:event|unlisten", { event: event, eventId: eventId });
    };
  }
  Object.freeze(invoke);
  Object.freeze(listen);
  var native = Object.freeze({
    kind: "desktop",
    capabilities: Object.freeze([)JS" + capabilities_list() + R"JS(]),
    invoke: invoke,
    listen: listen
  });
  var desktop = Object.freeze({ isDesktop: true, invoke: invoke, listen: listen });
  function define(name, value) {
    try {
      Object.defineProperty(window, name,
          { value: value, writable: false, configurable: false, enumerable: false });
    } catch (e) {}
  }
  define("__CORBELWICK_NATIVE__", native);
  define("__CORBELWICK_DESKTOP__", desktop);
})();
)JS";
}

}  // namespace

std::string const& bridge_script() {
    static std::string const script = build_bridge_script();
    return script;
}

std::string const& titlebar_overlay_script() {
    static std::string const script = R"JS((function () {
  try {
    Object.defineProperty(window, "__CORBELWICK_TITLEBAR_OVERLAY__",
        { value: false, writable: false, configurable: false });
  } catch (e) {}
})();
)JS";
    return script;
}

}  // namespace corbelwick::shell
