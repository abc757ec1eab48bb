#include "platform/routing_rules.h"

namespace reda::platform {

// The core's routes belong to its adapter and leave with it; there are no
// rules of its own to undo.
Result<int> remove_routing_rules(const CoreRoutingRules&) { return 0; }

}  // namespace reda::platform
