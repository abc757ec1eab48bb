/*
 * Fetches one family's policy rules from the kernel and keeps the core's own. core_rules sends the
 * dump request, then is_core_rule reads table and priority out of each raw reply to decide which
 * stay.
 */
#include "platform/posix/core_rules.h"

#include <linux/fib_rules.h>
#include <linux/rtnetlink.h>

#include <cstring>

namespace reda::platform::posix {

namespace {

bool is_core_rule(const RouteMessage& rule, const CoreRoutingRules& core) {
    const auto* message = reinterpret_cast<const nlmsghdr*>(rule.data());
    if (message->nlmsg_type != RTM_NEWRULE || message->nlmsg_len < NLMSG_LENGTH(sizeof(fib_rule_hdr))) return false;
    const auto* header = static_cast<const fib_rule_hdr*>(NLMSG_DATA(message));
    // Tables past 255 only fit the attribute; the header's field then says
    // "unspecified".
    unsigned table = header->table;
    // Stays 0 when the message carries no FRA_PRIORITY.
    unsigned priority = 0;
    // The length check above keeps this from going negative.
    int length = static_cast<int>(message->nlmsg_len - NLMSG_LENGTH(sizeof(fib_rule_hdr)));
    const auto* attribute =
        reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(header) + NLMSG_ALIGN(sizeof(fib_rule_hdr)));
    for (; RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        // A shorter payload would let the copies below read past the attribute.
        if (RTA_PAYLOAD(attribute) < sizeof(unsigned)) continue;
        if (attribute->rta_type == FRA_TABLE) std::memcpy(&table, RTA_DATA(attribute), sizeof table);
        if (attribute->rta_type == FRA_PRIORITY) std::memcpy(&priority, RTA_DATA(attribute), sizeof priority);
    }
    // Either match is enough: a rule for another table still counts if its priority is in the
    // range, both ends included.
    return table == core.table || (priority >= core.first_priority && priority <= core.last_priority);
}

}  // namespace

std::vector<RouteMessage> core_rules(RouteSocket& socket, unsigned char family, const CoreRoutingRules& core,
                                     int& error) {
    fib_rule_hdr body{};
    body.family = family;
    RouteMessage request = route_request(RTM_GETRULE, &body, sizeof body);
    std::vector<RouteMessage> rules = socket.dump(request, error);
    // An empty list also means no rule matched, so callers tell the two apart by error.
    if (error != 0) return {};
    std::erase_if(rules, [&core](const RouteMessage& rule) { return !is_core_rule(rule, core); });
    return rules;
}

}  // namespace reda::platform::posix
