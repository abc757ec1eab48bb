/*
 * Turns page messages into typed calls and settled results into answer text, and builds the script
 * that sends those messages. The key put into bridge_script must be the one given to parse_call,
 * or the page's calls are dropped unanswered. parse_call only sorts a message into a BridgeCall
 * and leaves running it to the caller; reply_text then writes the answer that the script's send
 * unpacks. The C++ functions keep no state between calls.
 */
#include "host/app/page_messages.h"

#include <cstdint>
#include <random>

#include "common/text.h"
#include "host/app/external_link.h"
#include "host/commands/json_writer.h"

namespace reda::host {

std::string new_bridge_key() {
    std::random_device rd;  // the system's random source
    static constexpr char hex[] = "0123456789abcdef";
    std::string key;
    key.reserve(32);
    // Each 32-bit draw gives eight digits, lowest byte first: 0x12345678 becomes 78563412. Four
    // draws fill the 32 reserved characters.
    for (int i = 0; i < 4; ++i) {
        std::uint32_t word = rd();
        for (int b = 0; b < 4; ++b) {
            unsigned byte = (word >> (8 * b)) & 0xFF;
            key.push_back(hex[byte >> 4]);
            key.push_back(hex[byte & 0xF]);
        }
    }
    return key;
}

bool key_matches(std::string_view given, std::string_view key) {
    // An empty key matches nothing, not even an empty text. Equal lengths also keep given[i] in
    // range below.
    if (key.empty() || given.size() != key.size()) return false;
    unsigned diff = 0;
    // Differences pile up in diff instead of ending the loop: 'a' against 'b' leaves 3, and no
    // later byte can clear those bits.
    for (std::size_t i = 0; i < key.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ key[i]);
    return diff == 0;
}

BridgeCall parse_call(std::string_view message, std::string_view key) {
    Json m = Json::parse(message, nullptr, /*allow_exceptions=*/false);
    if (m.is_discarded() || !m.is_object()) return DroppedCall{};
    auto k = m.find("key");
    // The key is checked before the call kind, so a sender without it gets not even a rejection
    // text. The is_string test must come before get_ref, which throws on another type.
    if (k == m.end() || !k->is_string() || !key_matches(k->get_ref<const std::string&>(), key)) return DroppedCall{};

    auto call = m.find("call");
    if (call == m.end() || !call->is_string()) return RefusedCall{"invalid bridge call: no call kind"};
    const std::string& kind = call->get_ref<const std::string&>();
    if (kind == "invoke") {
        auto command = m.find("command");
        if (command == m.end() || !command->is_string()) return RefusedCall{"invalid bridge call: no command name"};
        auto args = m.find("args");
        // Only an absent args becomes an empty object; a null or any other JSON type is passed on
        // as it is, its shape unchecked.
        return CommandCall{command->get<std::string>(), args == m.end() ? Json::object() : *args};
    }
    if (kind == "openExternal") {
        auto url = m.find("url");
        if (url == m.end() || !url->is_string()) return RefusedCall{"invalid bridge call: no address"};
        return OpenExternalCall{url->get<std::string>()};
    }
    if (kind == "listen") {
        auto first = m.find("first");
        return ListenCall{first != m.end() && first->is_boolean() && first->get<bool>()};
    }
    if (kind == "minimize") return WindowCall{WindowOp::minimize};
    if (kind == "toggleMaximize") return WindowCall{WindowOp::toggle_maximize};
    if (kind == "close") return WindowCall{WindowOp::close};
    if (kind == "drag") return WindowCall{WindowOp::drag};
    return RefusedCall{"invalid bridge call: unknown call kind " + kind};
}

bool is_page_origin(std::string_view uri, std::string_view scheme, std::string_view host) {
    auto colon = uri.find("://");
    if (colon == std::string_view::npos || !ascii_iequals(uri.substr(0, colon), scheme)) return false;
    std::string_view rest = uri.substr(colon + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    return ascii_iequals(authority, host);
}

std::string reply_text(const Settle& settle) {
    std::string text = settle.resolved ? "{\"resolve\":" : "{\"reject\":";
    // The writer hands the value over in pieces, appended behind the fixed head; a null result
    // ends up as {"resolve":null}.
    write_json(settle.value, [&](std::string_view piece) { text.append(piece); });
    text += '}';
    return text;
}

Settle open_external_call(std::string_view url, const std::function<Status(std::string_view)>& open) {
    // The pattern is tested first, so open is not called for a refused address.
    if (!external_link_allowed(url))
        return Settle::reject("refused to open " + std::string(url) + ": not an allowed address");
    Status opened = open(url);
    if (!opened) return Settle::reject("failed to open: " + opened.error());
    return Settle::resolve(Json(nullptr));
}

// The template keeps JSON.stringify, JSON.parse, Promise and setTimeout in constants, so the
// bridge still works when page code later reassigns those names. A handler is stored before the
// first listen goes out, so the answer finds it. Failed listens in a row wait 250, 500, 1000, 2000
// and then 4000 ms each time; one success sets the pause back to 0.
std::string bridge_script(std::string_view key, std::string_view post_expression) {
    std::string script = R"JS((() => {
  "use strict";
  // The app's own page is the top document; no frame gets the bridge.
  if (window.top !== window) return;
  const key = @KEY@;
  const post = (@POST@);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const PromiseType = Promise;
  const hasOwn = Object.prototype.hasOwnProperty;
  const send = (message) => {
    let text;
    try {
      text = stringify(message);
    } catch (error) {
      return PromiseType.reject(String(error && error.message ? error.message : error));
    }
    return PromiseType.resolve(post(text)).then((answer) => {
      const reply = typeof answer === "string" ? parse(answer) : answer;
      if (reply && hasOwn.call(reply, "resolve")) return reply.resolve;
      throw reply && hasOwn.call(reply, "reject") ? reply.reject : "no answer from the host";
    });
  };
  // Host events: one call stays with the host until something happens, is
  // answered with {event, record}, and is made again at once. A call that is
  // refused, or dropped without an answer, is made again after a pause that
  // doubles with each failure in a row (up to a few seconds), asking for the
  // latest of everything: the page must go on hearing the host, without
  // flooding one that refuses at once.
  const handlers = Object.create(null);
  const setTimer = setTimeout;
  const firstPause = 250;
  const longestPause = 4000;
  let listening = false;
  let pause = 0;
  const listen = (first) => {
    send({ key, call: "listen", first }).then((note) => {
      pause = 0;
      const list = note && typeof note.event === "string" ? handlers[note.event] : undefined;
      if (list) {
        for (const handler of [...list]) {
          try {
            handler(note.record);
          } catch (error) {
            setTimer(() => {
              throw error;
            }, 0);
          }
        }
      }
      listen(false);
    }, () => {
      pause = pause === 0 ? firstPause : pause * 2 < longestPause ? pause * 2 : longestPause;
      setTimer(() => listen(true), pause);
    });
  };
  const bridge = Object.freeze({
    on: (event, handler) => {
      if (typeof handler !== "function") return;
      const name = String(event);
      (handlers[name] || (handlers[name] = [])).push(handler);
      if (!listening) {
        listening = true;
        listen(true);
      }
    },
    invoke: (command, args) =>
      send({ key, call: "invoke", command: String(command), args: args === undefined ? {} : args }),
    openExternal: (url) => send({ key, call: "openExternal", url: String(url) }),
    minimize: () => send({ key, call: "minimize" }),
    toggleMaximize: () => send({ key, call: "toggleMaximize" }),
    close: () => send({ key, call: "close" }),
  });
  Object.defineProperty(window, "hostBridge", { value: bridge, enumerable: true });
  // A primary press on an element that itself carries data-drag-region moves
  // the window; a double press toggles maximized state. Nothing is selected.
  window.addEventListener("mousedown", (event) => {
    const target = event.target;
    if (event.button !== 0 || !target || typeof target.hasAttribute !== "function") return;
    if (!target.hasAttribute("data-drag-region")) return;
    event.preventDefault();
    send({ key, call: event.detail === 2 ? "toggleMaximize" : "drag" }).catch(() => {});
  }, true);
})();
)JS";
    // Replaces the first occurrence only. If a marker were gone from the template, find would
    // return npos and replace would throw std::out_of_range.
    auto put = [&script](std::string_view marker, std::string_view value) {
        auto at = script.find(marker);
        script.replace(at, marker.size(), value);
    };
    // dump writes the key as a quoted, escaped literal, while post_expression goes in as raw code.
    // The later search for @POST@ also passes over the inserted key, which is harmless for hex
    // digits.
    put("@KEY@", Json(std::string(key)).dump());
    put("@POST@", post_expression);
    return script;
}

}  // namespace reda::host
