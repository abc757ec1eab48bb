// The command layer: the page's calls by name, their arguments, and how each
// call is settled. Knows nothing about windows; every host drives it.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/command_result.h"
#include "core/core_commands.h"
#include "host/commands/host_state.h"

namespace reda::host {

using Json = nlohmann::ordered_json;

// How a call ends: resolved with a record, or rejected with a text.
struct Settle {
    bool resolved = false;
    Json value;  // the record, or the rejection text as a JSON string

    static Settle resolve(Json record) { return {.resolved = true, .value = std::move(record)}; }
    static Settle reject(std::string text) { return {.resolved = false, .value = Json(std::move(text))}; }
};

Json to_json(const core::CommandResult& r);
Json to_json(const core::CoreHealth& h);

// Runs one call and waits for its settlement. `args` is whatever JSON the
// caller sent; a missing args object is passed as null or an empty object.
Settle dispatch(HostState& state, std::string_view command, const Json& args);

// Runs one call and hands its settlement to `reply` exactly once: before
// returning for most commands; later, from a worker, for long ones (node
// delay measurement), so the caller's thread is free meanwhile.
using Reply = std::function<void(Settle)>;
void dispatch_async(HostState& state, std::string_view command, const Json& args, Reply reply);

}  // namespace reda::host
