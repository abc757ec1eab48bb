// The policy-routing rules a TUN core sets up, removed after a core that
// could not remove them itself (it was killed, or the host gave up on it):
// left behind, they would send the machine's traffic to a routing table that
// leads nowhere.
#pragma once

#include "common/result.h"

namespace reda::platform {

// Which rules are the core's: those that look up its routing table, and
// every rule in its band of priorities (its jumps and no-op rules among
// them), the band the core itself clears when it starts. The defaults are
// the core's own when its configuration names neither.
struct CoreRoutingRules {
    unsigned table = 2022;
    unsigned first_priority = 9000;
    unsigned last_priority = 9010;
};

// Removes the core's IPv4 and IPv6 rules from this network namespace and
// answers how many went. An error text when the rules cannot be read or one
// cannot be removed; without the right to change routing (EPERM) the first
// removal fails and nothing changes. On Windows always 0: the core's routes
// go with its adapter.
Result<int> remove_routing_rules(const CoreRoutingRules& rules = {});

}  // namespace reda::platform
