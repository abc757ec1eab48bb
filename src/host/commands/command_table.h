// The command layer: the page's calls by name, their arguments, and how each
// call is settled. Knows nothing about windows; every host drives it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/command_result.h"
#include "core/supervisor.h"
#include "host/commands/host_state.h"

namespace reda::host {

using Json = nlohmann::ordered_json;

// How a call ends: resolved with a record, or rejected with a text.
struct Settle {
    bool resolved = false;
    Json value;  // the record, or the rejection text as a JSON string

    static Settle resolve(Json record) { return {true, std::move(record)}; }
    static Settle reject(std::string text) { return {false, Json(std::move(text))}; }
};

Json to_json(const core::CommandResult& r);
Json to_json(const core::CoreHealth& h);

// Runs one call. `args` is whatever JSON the caller sent; a missing args
// object is passed as null or an empty object.
Settle dispatch(HostState& state, std::string_view command, const Json& args);

}  // namespace reda::host
