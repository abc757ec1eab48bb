// Steering a running core through its control interface instead of
// replacing it. A restart takes the TUN device and routes down and up again,
// drops every open connection and empties the core's fake-ip table, so names
// resolved before it stop working; a change of node or mode needs none of
// that.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/config_text.h"
#include "core/controller_client.h"

namespace reda::core {

// What to set on a running core so that it routes as a fresh start with the
// new text would.
struct SteerPlan {
    std::string node;      // first member of the node group in the new text
    std::string old_node;  // the same in the running text
    std::string mode;      // the new text's `mode:` value; empty when it has none
    std::string old_mode;
};

// A plan when the two configuration texts differ at most in the top-level
// `mode:` line, in the order of the node group's members, and in the
// selected node's entry at the end of the GLOBAL group (which the core never
// selects: GLOBAL routes through the node group). Anything else, or a text
// whose shape is not recognised, needs a fresh start: nothing.
std::optional<SteerPlan> steer_plan(std::string_view running, std::string_view wanted);

// Selects the node and sets the mode on the core, then reads both back. A
// node switch closes the connections that go through the old node, so the
// user's traffic moves with the switch; other connections stay. False when
// the core did not take the plan (the caller then starts a fresh core).
bool steer(const Controller& c, const SteerPlan& plan);

}  // namespace reda::core
