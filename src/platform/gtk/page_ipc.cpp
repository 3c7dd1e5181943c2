#include "platform/gtk/page_ipc.hpp"

#include "common/json.hpp"

namespace corbelwick::platform::gtk {

namespace {

// Everything the runtime uses is taken at document start, before any page script runs,
// so a page that later replaces JSON, Promise or the message handler changes nothing
// the runtime does.
constexpr std::string_view kRuntimeTemplate = R"js((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__CORBELWICK_IPC__')) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var port = handlers && handlers.corbelwick;
  if (!port) return;
  var post = port.postMessage.bind(port);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var freeze = Object.freeze;
  var define = Object.defineProperty;
  var PromiseCtor = Promise;
  var then = Promise.prototype.then;
  var random = crypto.getRandomValues.bind(crypto);
  var callbacks = new Map();
  var mapGet = Map.prototype.get, mapSet = Map.prototype.set, mapDelete = Map.prototype.delete;
  var apply = Reflect.apply;
  var key = '@KEY@';

  function freshId() {
    var words = new Uint32Array(2);
    random(words);
    // 53 bits: still an exact integer on both sides.
    return (words[0] & 0x1fffff) * 4294967296 + words[1] || 1;
  }

  function invoke(command, args) {
    var text;
    try {
      text = '{"key":"' + key + '","cmd":' + stringify(String(command)) + ',"args":' +
             stringify(args === undefined ? {} : args) + '}';
    } catch (error) {
      return PromiseCtor.reject(String(error));
    }
    return new PromiseCtor(function (resolve, reject) {
      apply(then, post(text), [function (answer) {
        var reply = parse(answer);
        if (reply.ok) resolve(reply.value); else reject(reply.value);
      }, function (error) { reject(String(error)); }]);
    });
  }

  function transformCallback(callback) {
    var id = freshId();
    apply(mapSet, callbacks, [id, callback]);
    return id;
  }

  function unregisterCallback(id) {
    apply(mapDelete, callbacks, [id]);
  }

  function deliver(id, message) {
    var callback = apply(mapGet, callbacks, [id]);
    if (typeof callback === 'function') callback(message);
  }

  define(window, '__CORBELWICK_IPC__', {
    value: freeze({ invoke: invoke, transformCallback: transformCallback,
                    unregisterCallback: unregisterCallback, deliver: deliver }),
    writable: false, configurable: false, enumerable: false
  });
})();
)js";

}  // namespace

std::string page_ipc_runtime(std::string_view key) {
    std::string script(kRuntimeTemplate);
    static constexpr std::string_view placeholder = "@KEY@";
    script.replace(script.find(placeholder), placeholder.size(), key);
    return script;
}

Result<PageMessage> parse_page_message(std::string_view text) {
    auto parsed = parse_json_capped(text);
    if (!parsed) return Error("unreadable IPC message: " + parsed.error().message);
    auto const& json = *parsed;
    if (!json.is_object()) return Error("IPC message is not an object");
    auto key = json.find("key");
    auto command = json.find("cmd");
    auto arguments = json.find("args");
    if (key == json.end() || !key->is_string()) return Error("IPC message without a key");
    if (command == json.end() || !command->is_string()) return Error("IPC message without a command");
    PageMessage message;
    message.key = key->get<std::string>();
    message.command = command->get<std::string>();
    message.arguments = arguments == json.end() ? nlohmann::json::object() : *arguments;
    return message;
}

std::string page_answer(bool ok, nlohmann::ordered_json const& value) {
    // The value keeps its members' order: pages may show an answer as it comes.
    nlohmann::ordered_json answer;
    answer["ok"] = ok;
    answer["value"] = value;
    return answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string page_event_delivery(std::uint64_t handler_id, std::uint64_t event_id, std::string const& event,
                                nlohmann::ordered_json const& payload) {
    nlohmann::ordered_json message;
    message["event"] = event;
    message["id"] = event_id;
    message["payload"] = payload;
    auto text = message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return "window." + std::string(kPageIpcGlobal) + " && window." + std::string(kPageIpcGlobal) + ".deliver(" +
           std::to_string(handler_id) + ", " + text + ");";
}

}  // namespace corbelwick::platform::gtk
