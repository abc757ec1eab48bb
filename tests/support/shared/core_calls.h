// Calls into the command table that the core tests of both platforms make,
// and the wait for the core's workers to be done with the child slot.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/control_lock.h"
#include "host/commands/command_table.h"
#include "sandbox.h"

namespace reda::test {

using host::HostState;
using host::Json;

// The record a call resolved with, without the number of the order it took
// (the order tests read it from dispatch); a rejection fails the test.
inline Json resolved(HostState& s, const std::string& cmd, const Json& args = Json::object()) {
    auto r = host::dispatch(s, cmd, args);
    EXPECT_TRUE(r.resolved) << cmd << " " << r.value.dump();
    if (r.value.is_object()) r.value.erase("order");
    return r.value;
}

inline Json result(bool ok, bool dry_run, const std::string& message, const std::string& kind = "ok") {
    return Json{{"ok", ok}, {"dry_run", dry_run}, {"message", message}, {"kind", kind}};
}

// core_health, with an argument it must ignore; without the order number,
// and without the kind while there is none.
inline Json health(HostState& s) {
    Json h = resolved(s, "core_health", Json{{"ignored", 1}});
    h.erase("order");
    for (const char* key : {"kind", "node_ok", "node"})
        if (h.contains(key) && h[key].is_null()) h.erase(key);
    if (h.contains("reconnecting") && h["reconnecting"] == false) h.erase("reconnecting");
    return h;
}

// Waits for the health state to become `state` and returns the record.
inline Json health_once(HostState& s, const std::string& state) {
    Json h;
    Sandbox::eventually([&] {
        h = health(s);
        return h["state"] == state;
    });
    return h;
}

inline void start(HostState& s, const std::string& config = "x") {
    ASSERT_TRUE(host::dispatch(s, "start_core", Json{{"config", config}}).resolved);
}

// The secret in a configuration file the host wrote for a core.
inline std::string host_secret(const std::string& file) {
    const auto at = file.rfind("\nsecret: '");
    return at == std::string::npos || file.size() < at + 43 ? std::string() : file.substr(at + 10, 32);
}

// The control address in such a file: the host's own line.
inline std::string host_controller(const std::string& file) {
    const auto at = file.rfind("\nexternal-controller: ");
    if (at == std::string::npos) return {};
    const auto from = at + 22;
    return file.substr(from, file.find('\n', from) - from);
}

// The page's part of such a file, when the rest is exactly the host's lines
// with that secret and address; a text saying so otherwise.
inline std::string page_part(const std::string& file) {
    const auto at = file.rfind("\nexternal-controller: ");
    if (at == std::string::npos) return "(no host lines)";
    const std::string page = file.substr(0, at + 1);
    return core::locked_config(page, host_secret(file), host_controller(file)) == file ? page : "(other host lines)";
}

// Waits until every worker handed work so far has finished with the slot.
inline void settle_workers(HostState& s) {
    s.core->in_turn([] {});
}

}  // namespace reda::test
