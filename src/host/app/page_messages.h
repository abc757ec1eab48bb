// The page <-> host message protocol, the same on every platform: what the
// page's `hostBridge` sends, how the host checks and reads it, and what it
// answers. The shells only carry the texts.
//
// A message is one JSON text: {"key": KEY, "call": KIND, ...} with KIND one of
//   "invoke"          + "command" (text) and "args" (any JSON; absent = {})
//   "openExternal"    + "url" (text)
//   "minimize", "toggleMaximize", "close"
//   "drag"            a primary press on an element carrying data-drag-region
//   "listen"          + "first" (boolean): answered when the host has an
//                     event for the page, {"resolve": {"event", "record"}};
//                     the first listen of a page gets the latest of each
//                     event at once
// The answer is {"resolve": value} or {"reject": "text"}.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.h"
#include "host/commands/command_table.h"

namespace reda::host {

// 16 random bytes as 32 lower-case hex digits; drawn once per run.
std::string new_bridge_key();

// Compares in time that does not depend on where the texts differ.
bool key_matches(std::string_view given, std::string_view key);

struct DroppedCall {};  // no key or another key: never answered
struct RefusedCall {    // right key, but not a call we know: rejected
    std::string text;
};
struct CommandCall {
    std::string command;
    Json args;
};
struct OpenExternalCall {
    std::string url;
};
enum class WindowOp { minimize, toggle_maximize, close, drag };
struct WindowCall {
    WindowOp op;
};
struct ListenCall {
    bool first = false;
};
using BridgeCall = std::variant<DroppedCall, RefusedCall, CommandCall, OpenExternalCall, WindowCall, ListenCall>;

BridgeCall parse_call(std::string_view message, std::string_view key);

// Whether a document address lies on the page origin SCHEME://HOST (no port,
// no user part); scheme and host compare without regard to case.
bool is_page_origin(std::string_view uri, std::string_view scheme, std::string_view host);

// The rejection for a call from a document outside the page origin.
inline constexpr std::string_view foreign_origin_text = "calls are only accepted from the application's own page";

// The answer text for a settled call.
std::string reply_text(const Settle& settle);

// openExternal: the pattern check and the hand-off through `open` (the
// platform's opener), settled the way the page expects.
Settle open_external_call(std::string_view url, const std::function<Status(std::string_view)>& open);

// The script that defines `hostBridge` in a document before its own scripts
// run. `post_expression` is a JavaScript expression, evaluated once when the
// script starts, giving a function that sends one message text to the host
// and returns a promise of the answer (an object or its JSON text).
std::string bridge_script(std::string_view key, std::string_view post_expression);

}  // namespace reda::host
