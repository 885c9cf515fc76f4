/*
 * Builds the script that lets the page call the application, and routes the calls that come back.
 * In the page, invoke() posts the key, the command name and either JSON text or base64 bytes, then
 * decodes the answer by its first letter. listen() stores a handler under a number and registers
 * that number through invoke(); deliver() later runs handlers by number. On this side,
 * dispatch_call sends names starting with "plugin:" through the permission check to the plugin
 * commands, and other names to the application's command table.
 */
#include "shell/bridge.hpp"

#include "app/command_table.hpp"
#include "shell/events.hpp"
#include "shell/plugins.hpp"

namespace shell {

namespace {

// Answers reach the page as text starting with "J" (a JSON answer), "B" (raw bytes as base64)
// or "E" (an error text): the message channel carries no ArrayBuffer either way.
constexpr std::string_view script_template = R"JS((function () {
  "use strict";
  if (window.__MORVELL__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.morvell;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var key = @KEY@;
  var assetBase = @ASSET@;
  var listeners = new Map();
  var nextId = 1;
  function errorText(e) {
    if (typeof e === "string") return e;
    return String((e && e.message) || e);
  }
  function toBase64(bytes) {
    var text = "";
    for (var i = 0; i < bytes.length; i += 0x8000)
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }
  function fromBase64(text) {
    var raw = atob(text);
    var bytes = new Uint8Array(raw.length);
    for (var i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
    return bytes.buffer;
  }
  function invoke(name, args) {
    var message = { key: key, name: String(name) };
    try {
      if (args instanceof ArrayBuffer) message.bytes = toBase64(new Uint8Array(args));
      else if (ArrayBuffer.isView(args)) message.bytes = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
      else message.args = JSON.stringify(args === undefined || args === null ? {} : args);
    } catch (e) {
      return Promise.reject(errorText(e));
    }
    return post(message).then(function (answer) {
      if (typeof answer === "string" && answer.charAt(0) === "J") return JSON.parse(answer.slice(1));
      if (typeof answer === "string" && answer.charAt(0) === "B") return fromBase64(answer.slice(1));
      if (typeof answer === "string" && answer.charAt(0) === "E") throw answer.slice(1);
      throw "The application gave an answer this page cannot read.";
    }, function (e) {
      throw errorText(e);
    });
  }
  function listen(event, handler) {
    var name = String(event);
    var id = nextId++;
    listeners.set(id, { event: name, handler: handler });
    return invoke("plugin:event|listen", { event: name, target: { kind: "Any" }, handler: id }).then(function () {
      return function () {
        if (!listeners.delete(id)) return Promise.resolve();
        return invoke("plugin:event|unlisten", { event: name, eventId: id }).catch(function () {});
      };
    }, function (e) {
      listeners.delete(id);
      throw e;
    });
  }
  function assetUrl(path) {
    return assetBase + encodeURIComponent(String(path));
  }
  function deliver(event, payload, ids) {
    for (var i = 0; i < ids.length; i++) {
      var l = listeners.get(ids[i]);
      if (!l || l.event !== event) continue;
      try {
        l.handler({ event: event, id: ids[i], payload: payload });
      } catch (e) {
        console.error(e);
      }
    }
  }
  Object.defineProperty(window, "__MORVELL__", {
    value: Object.freeze({ invoke: invoke, listen: listen, assetUrl: assetUrl }),
    enumerable: false, configurable: false, writable: false
  });
  Object.defineProperty(window, "__MORVELL_IPC__", {
    value: Object.freeze({ deliver: deliver }),
    enumerable: false, configurable: false, writable: false
  });
})();
)JS";

// Replaces the first occurrence only, and returns the text unchanged when the mark is not in it.
std::string replaced(std::string text, std::string_view mark, const std::string& with) {
    std::size_t at = text.find(mark);
    if (at != std::string::npos) text.replace(at, mark.size(), with);
    return text;
}

}  // namespace

// The marks stand without quotes in the template, so what replaces them must be a complete
// JavaScript literal. That is why both values go through json_string instead of being pasted in as
// they are.
std::string bridge_script(std::string_view key, std::string_view asset_base) {
    std::string s(script_template);
    s = replaced(std::move(s), "@KEY@", json_string(key));
    s = replaced(std::move(s), "@ASSET@", json_string(asset_base));
    return s;
}

void dispatch_call(ShellState& state, std::string name,
                   std::variant<core::json::JsonValue, app::Bytes> payload, app::Reply reply) {
    constexpr std::string_view plugin_prefix = "plugin:";
    // A name shorter than the prefix simply compares unequal and goes on to the application's
    // commands.
    if (name.compare(0, plugin_prefix.size(), plugin_prefix) == 0) {
        // The one window is "main", and the bridge answers only the application's own page.
        if (auto allowed =
                authorize_plugin_call(state.access, name, state.context.config->window.label, true);
            !allowed)
            return reply(core::fail(allowed.error()));
        // Plugin commands take JSON arguments only. This test must stay ahead of the std::get
        // below, which throws when the variant holds bytes.
        if (!std::holds_alternative<core::json::JsonValue>(payload))
            return reply(
                core::fail("invalid args for command `" + name + "`: the IPC call used a bytes payload"));
        const auto& args = std::get<core::json::JsonValue>(payload);
        return run_plugin_command(state, name, args, std::move(reply));
    }
    // Without an application object the plugin commands above still work; any other name is
    // answered as an unknown command.
    if (!state.app) return reply(core::fail(app::command_not_found(name)));
    // The reply is moved into the call, so a copy is kept for the case where invoke returns false,
    // which is treated as a command nobody answered. The name is copied into the call for the same
    // reason: the error text still needs it.
    app::Reply kept = reply;
    if (!app::invoke(*state.app, app::Call{name, std::move(payload), std::move(reply)}))
        kept(core::fail(app::command_not_found(name)));
}

}  // namespace shell
