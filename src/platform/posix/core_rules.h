// The core's policy-routing rules of one family, read from the kernel: what
// the removal of a dead core's rules and the look at a live core's road
// both start from.
#pragma once

#include <vector>

#include "platform/posix/route_socket.h"
#include "platform/routing_rules.h"

namespace reda::platform::posix {

// Every rule of `family` (AF_INET, AF_INET6) that is the core's, each as
// the kernel wrote it; 0 or an errno in `error`.
std::vector<RouteMessage> core_rules(RouteSocket& socket, unsigned char family, const CoreRoutingRules& core,
                                     int& error);

}  // namespace reda::platform::posix
