// Making sure the core the host talks to is the one it started, and that it
// routes. A live process proves little: the core survives a TUN device it
// could not make, or a control address it could not listen on, with only a
// line in its log, and another program may answer on any loopback port. So
// the host asks its core for what only the text it gave it holds: a request
// without the host's secret must be refused, one with it must see the host's
// node group, and a core asked for TUN must report its device, which must
// exist.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/controller_client.h"
#include "core/heal_policy.h"
#include "platform/paths.h"
#include "platform/road.h"

namespace reda::core {

// What the host told a core it started.
struct OwnCore {
    Controller controller;                // where it listens, and its secret
    std::vector<std::string> node_group;  // the node group's members as the text names them
    bool tun = false;                     // the text asks for a TUN device
    int mixed_port = 0;                   // the text's local proxy port; 0 for none
};

// The core's output: its log, and where this run's part of it starts.
struct RunLog {
    platform::Path path;
    std::uint64_t offset = 0;
};

enum class Confirmed { yes, tun_failed, controller_taken, not_in_time, core_ended, interrupted };

struct Confirmation {
    Confirmed outcome = Confirmed::not_in_time;
    std::string line;  // the core's own words about the failure, when it logged any
    std::string note;  // confirmed: what the user should know though traffic flows
};

// Asks the core quickly until it is confirmed or has failed; gives up at
// `limit`, as soon as `core_gone` says so, or when `interrupted` says so.
Confirmation confirm_own_core(const OwnCore& own, const RunLog& log, std::chrono::steady_clock::duration limit,
                              const std::function<bool()>& core_gone, const std::function<bool()>& interrupted);

// One look: true when the control interface answers as the host's own core
// (refuses a request without the secret and holds the host's node group).
bool answers_as_own(const OwnCore& own);

// Whether a confirmed core still routes: it answers as the host's own and,
// asked for TUN, its road is as it was: the device it reports exists, is up
// and holds its addresses, and its policy rules and routes are in place, as
// the system holds them. `baseline` is the road as first seen for this core
// (kept by the caller, taken at the first look); what a core adds to an
// empty part later (its rules come a moment after its device) is taken in.
Seen look_at_road(const OwnCore& own, std::optional<platform::RoadSnapshot>& baseline);

// The node the core's node group has selected now; empty when it cannot say.
std::string selected_node(const Controller& controller);

}  // namespace reda::core
