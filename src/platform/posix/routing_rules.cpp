// The core's policy-routing rules through rtnetlink: a dump of the rules of
// each family, then one removal per rule of the core's, sent back to the
// kernel as the dump described it, so that the kernel matches that rule
// exactly and no other.
#include "platform/routing_rules.h"

#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/posix/core_rules.h"
#include "platform/posix/route_socket.h"

namespace reda::platform {

Result<int> remove_routing_rules(const CoreRoutingRules& core) {
    posix::RouteSocket socket;
    if (!socket.valid()) return Error{last_error_text()};
    int removed = 0;
    for (unsigned char family : {AF_INET, AF_INET6}) {
        int error = 0;
        auto rules = posix::core_rules(socket, family, core, error);
        // A system without IPv6 has no rules of that family to leave behind.
        if (error == EAFNOSUPPORT && family == AF_INET6) continue;
        if (error != 0) return Error{error_text(error)};
        for (auto& rule : rules) {
            reinterpret_cast<nlmsghdr*>(rule.data())->nlmsg_type = RTM_DELRULE;
            error = socket.request(rule);
            // Gone meanwhile: the core (or someone) removed it first.
            if (error == ENOENT) continue;
            if (error != 0) return Error{error_text(error)};
            ++removed;
        }
    }
    return removed;
}

}  // namespace reda::platform
