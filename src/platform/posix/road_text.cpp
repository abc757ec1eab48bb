/*
 * Turns rtnetlink rule, route and address messages into lines of text. Each public function checks
 * that the message holds its fixed body, takes the family and prefix lengths from that body, and
 * collects the rest through for_each_attribute. Most parts are appended in the order the
 * attributes arrive, so the wording follows the message's own order. A message too short for its
 * body gives an empty string, or table 0 from route_table.
 */
#include "platform/posix/road_text.h"

#include <arpa/inet.h>
#include <linux/fib_rules.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>

namespace reda::platform::posix {

namespace {

// Points into the message's own buffer, so it is good only while the message lives unchanged. The
// buffer must hold at least a whole header, as nothing here checks its size.
const nlmsghdr* header_of(const RouteMessage& message) { return reinterpret_cast<const nlmsghdr*>(message.data()); }

// Calls `each` for every attribute after a body of `body_size` bytes.
template <class Each>
void for_each_attribute(const RouteMessage& message, std::size_t body_size, Each each) {
    const nlmsghdr* header = header_of(message);
    // Without this check the unsigned subtraction below would wrap for a short message and the
    // walk would run past its end.
    if (header->nlmsg_len < NLMSG_LENGTH(body_size)) return;
    int length = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(body_size));
    const auto* attribute =
        reinterpret_cast<const rtattr*>(static_cast<const char*>(NLMSG_DATA(header)) + NLMSG_ALIGN(body_size));
    // RTA_OK stops the walk at an attribute whose stated length does not fit in what is left. The
    // length is signed because RTA_NEXT takes off the padded size, which can bring it below zero
    // after the last one.
    for (; RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) each(attribute);
}

// A payload shorter than four bytes reads as 0, the same as a real 0.
std::uint32_t u32_of(const rtattr* attribute) {
    std::uint32_t value = 0;
    if (RTA_PAYLOAD(attribute) >= sizeof value) std::memcpy(&value, RTA_DATA(attribute), sizeof value);
    return value;
}

std::uint8_t u8_of(const rtattr* attribute) {
    return RTA_PAYLOAD(attribute) >= 1 ? *static_cast<const std::uint8_t*>(RTA_DATA(attribute)) : 0;
}

// Two digits a byte, high half first: 165 gives 165 >> 4 = 10 and 165 & 15 = 5, so "a5".
std::string hex(const void* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

std::string family_name(int family) {
    if (family == AF_INET) return "ipv4";
    if (family == AF_INET6) return "ipv6";
    return "family " + std::to_string(family);
}

// An address of `family` in the system's text form; its bytes in hex when
// they are not one.
std::string address_of(int family, const void* data, std::size_t size) {
    char text[INET6_ADDRSTRLEN] = {};
    // inet_ntop is not told how long its input is and reads 4 or 16 bytes by family, so the size
    // has to match first.
    const bool fits = (family == AF_INET && size == 4) || (family == AF_INET6 && size == 16);
    if (fits && ::inet_ntop(family, data, text, sizeof text) != nullptr) return text;
    return hex(data, size);
}

std::string address_of(int family, const rtattr* attribute) {
    return address_of(family, RTA_DATA(attribute), RTA_PAYLOAD(attribute));
}

// The name may or may not end in a zero byte inside the payload; strnlen handles both without
// reading past it.
std::string text_of(const rtattr* attribute) {
    const auto* text = static_cast<const char*>(RTA_DATA(attribute));
    return std::string(text, ::strnlen(text, RTA_PAYLOAD(attribute)));
}

// The payload's size tells the two kinds apart: a port range is two 16-bit numbers (4 bytes), a
// user id range two 32-bit ones (8 bytes). Either way 1000 and 2000 read "1000-2000"; any other
// size is written in hex.
std::string range_of(const rtattr* attribute) {
    if (RTA_PAYLOAD(attribute) == sizeof(fib_rule_port_range)) {
        fib_rule_port_range range{};
        std::memcpy(&range, RTA_DATA(attribute), sizeof range);
        return std::to_string(range.start) + "-" + std::to_string(range.end);
    }
    if (RTA_PAYLOAD(attribute) == sizeof(fib_rule_uid_range)) {
        fib_rule_uid_range range{};
        std::memcpy(&range, RTA_DATA(attribute), sizeof range);
        return std::to_string(range.start) + "-" + std::to_string(range.end);
    }
    return hex(RTA_DATA(attribute), RTA_PAYLOAD(attribute));
}

// With the device {5, "tun0"}, index 5 reads "tun0" and index 3 reads "#3". An empty name never
// matches, which covers a default NamedDevice with its index of 0.
std::string device_of(int index, const NamedDevice& device) {
    return index == device.index && !device.name.empty() ? device.name : "#" + std::to_string(index);
}

std::string route_type(unsigned type) {
    // Indexed by the kernel's RTN_ numbers, so the order must stay: 6 is "blackhole", and 12, past
    // the end, reads "type 12".
    static const char* names[] = {"unspec",    "unicast",     "local",    "broadcast", "anycast", "multicast",
                                  "blackhole", "unreachable", "prohibit", "throw",     "nat",     "xresolve"};
    return type < sizeof names / sizeof names[0] ? names[type] : "type " + std::to_string(type);
}

// The next hops of a route with several: each one's device, weight and
// gateway (their flags follow the devices' state and stay out).
std::string next_hops(int family, const rtattr* attribute, const NamedDevice& device) {
    std::string text;
    int left = static_cast<int>(RTA_PAYLOAD(attribute));
    const auto* hop = static_cast<const rtnexthop*>(RTA_DATA(attribute));
    // Each hop states its own length. It must cover at least its fixed part, or a length of 0
    // would keep the loop in place for ever, and it must fit in what is left.
    while (left >= static_cast<int>(sizeof(rtnexthop)) && hop->rtnh_len >= sizeof(rtnexthop) &&
           static_cast<int>(hop->rtnh_len) <= left) {
        text +=
            " nexthop dev " + device_of(hop->rtnh_ifindex, device) + " weight " + std::to_string(hop->rtnh_hops + 1);
        // What remains of this hop after its fixed part, which is where its own attributes lie.
        int inner = static_cast<int>(hop->rtnh_len - RTNH_LENGTH(0));
        for (const auto* a = RTNH_DATA(hop); RTA_OK(a, inner); a = RTA_NEXT(a, inner))
            if (a->rta_type == RTA_GATEWAY) text += " via " + address_of(family, a);
        // The padded length can exceed what is left after the last hop; the signed count then goes
        // below zero and ends the loop.
        left -= static_cast<int>(RTNH_ALIGN(hop->rtnh_len));
        hop = RTNH_NEXT(hop);
    }
    return text;
}

}  // namespace

// Attributes come in whatever order the message has, so the values with a fixed place in the line
// (priority, mark, mask, table, jump target) are held until the walk is over, while the others are
// appended to `selectors` as they are met.
std::string rule_text(const RouteMessage& rule) {
    const nlmsghdr* header = header_of(rule);
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(fib_rule_hdr))) return {};
    const auto* body = static_cast<const fib_rule_hdr*>(NLMSG_DATA(header));
    // Stays 0 when the message carries no priority, so such a rule reads "pref 0".
    std::uint32_t priority = 0;
    // The header's field is only 8 bits wide. A table such as 2022 arrives in FRA_TABLE, which
    // replaces this value.
    std::uint32_t table = body->table;
    std::uint32_t target = 0;
    std::string mark;
    std::string mask;
    std::string selectors;
    // The kernel's -1 as read through u32_of.
    constexpr std::uint32_t unset = 0xffffffff;
    for_each_attribute(rule, sizeof(fib_rule_hdr), [&](const rtattr* attribute) {
        switch (attribute->rta_type) {
            case FRA_PRIORITY: priority = u32_of(attribute); break;
            case FRA_TABLE: table = u32_of(attribute); break;
            case FRA_GOTO: target = u32_of(attribute); break;
            case FRA_FWMARK: mark = std::to_string(u32_of(attribute)); break;
            case FRA_FWMASK: mask = std::to_string(u32_of(attribute)); break;
            case FRA_SRC:
                // The attribute holds only the address; how many of its bits count is in the
                // header.
                selectors += " from " + address_of(body->family, attribute) + "/" + std::to_string(int{body->src_len});
                break;
            case FRA_DST:
                selectors += " to " + address_of(body->family, attribute) + "/" + std::to_string(int{body->dst_len});
                break;
            case FRA_IIFNAME: selectors += " iif " + text_of(attribute); break;
            case FRA_OIFNAME: selectors += " oif " + text_of(attribute); break;
            // Both read -1 when the rule has none, and the kernel may say so.
            case FRA_SUPPRESS_PREFIXLEN:
                if (u32_of(attribute) != unset)
                    selectors += " suppress_prefixlength " + std::to_string(u32_of(attribute));
                break;
            case FRA_SUPPRESS_IFGROUP:
                if (u32_of(attribute) != unset) selectors += " suppress_ifgroup " + std::to_string(u32_of(attribute));
                break;
            case FRA_FLOW: selectors += " realms " + std::to_string(u32_of(attribute)); break;
            case FRA_L3MDEV: selectors += u8_of(attribute) != 0 ? " l3mdev" : ""; break;
            case FRA_IP_PROTO: selectors += " ipproto " + std::to_string(int{u8_of(attribute)}); break;
            case FRA_SPORT_RANGE: selectors += " sport " + range_of(attribute); break;
            case FRA_DPORT_RANGE: selectors += " dport " + range_of(attribute); break;
            case FRA_UID_RANGE: selectors += " uidrange " + range_of(attribute); break;
            // Who added the rule, and padding: not what the rule does.
            case FRA_PROTOCOL:
            case FRA_PAD: break;
            // Whatever a newer kernel adds, as it wrote it.
            default:
                // Number and raw bytes are kept, so two rules that differ only in an attribute
                // without a case here still read differently.
                selectors += " attr" + std::to_string(attribute->rta_type) + " " +
                             hex(RTA_DATA(attribute), RTA_PAYLOAD(attribute));
        }
    });
    std::string text = family_name(body->family) + " pref " + std::to_string(priority);
    // Of the header's flags only inversion says what the rule matches; the
    // others follow whether its devices and jump target exist right now.
    if (body->flags & FIB_RULE_INVERT) text += " not";
    if (body->tos != 0) text += " tos " + std::to_string(int{body->tos});
    if (!mark.empty()) text += " fwmark " + mark + (mask.empty() ? "" : "/" + mask);
    text += selectors;
    // The action decides which held value counts: the table is written only for a lookup and the
    // target only for a goto.
    switch (body->action) {
        case FR_ACT_TO_TBL: text += " lookup " + std::to_string(table); break;
        case FR_ACT_GOTO: text += " goto " + std::to_string(target); break;
        case FR_ACT_NOP: text += " nop"; break;
        case FR_ACT_BLACKHOLE: text += " blackhole"; break;
        case FR_ACT_UNREACHABLE: text += " unreachable"; break;
        case FR_ACT_PROHIBIT: text += " prohibit"; break;
        default: text += " action " + std::to_string(int{body->action});
    }
    return text;
}

// The caller compares this with the table it asked for, since a kernel that does not filter its
// dump sends the routes of other tables too.
unsigned route_table(const RouteMessage& route) {
    const nlmsghdr* header = header_of(route);
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return 0;
    unsigned table = static_cast<const rtmsg*>(NLMSG_DATA(header))->rtm_table;
    // Tables past 255 only fit the attribute.
    for_each_attribute(route, sizeof(rtmsg), [&table](const rtattr* attribute) {
        if (attribute->rta_type == RTA_TABLE) table = u32_of(attribute);
    });
    return table;
}

std::string route_text(const RouteMessage& route, const NamedDevice& device) {
    const nlmsghdr* header = header_of(route);
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return {};
    const auto* body = static_cast<const rtmsg*>(NLMSG_DATA(header));
    const int family = body->rtm_family;
    std::string destination = family == AF_INET6 ? "::" : "0.0.0.0";
    std::string rest;
    // What picks the route and where it sends traffic; its protocol, scope,
    // flags (a dead or down next hop), preference and timers stay out.
    for_each_attribute(route, sizeof(rtmsg), [&](const rtattr* attribute) {
        switch (attribute->rta_type) {
            case RTA_DST: destination = address_of(family, attribute); break;
            case RTA_SRC:
                rest += " from " + address_of(family, attribute) + "/" + std::to_string(int{body->rtm_src_len});
                break;
            case RTA_GATEWAY: rest += " via " + address_of(family, attribute); break;
            // This payload starts with an address family of its own, which may differ from the
            // route's, so it is written as raw bytes and not through address_of.
            case RTA_VIA: rest += " via " + hex(RTA_DATA(attribute), RTA_PAYLOAD(attribute)); break;
            case RTA_OIF: rest += " dev " + device_of(static_cast<int>(u32_of(attribute)), device); break;
            case RTA_PREFSRC: rest += " src " + address_of(family, attribute); break;
            case RTA_PRIORITY: rest += " metric " + std::to_string(u32_of(attribute)); break;
            case RTA_MULTIPATH: rest += next_hops(family, attribute, device); break;
            case RTA_NH_ID: rest += " nhid " + std::to_string(u32_of(attribute)); break;
            // Unlike in rule_text, an attribute without a case is dropped, so one that tells two
            // routes apart needs a case of its own here.
            default: break;
        }
    });
    // route_table walks the attributes again, so the line shows the same table number that callers
    // select routes by.
    std::string text = family_name(family) + " table " + std::to_string(route_table(route)) + " " +
                       route_type(body->rtm_type) + " " + destination + "/" + std::to_string(int{body->rtm_dst_len});
    if (body->rtm_tos != 0) text += " tos " + std::to_string(int{body->rtm_tos});
    return text + rest;
}

std::string address_text(const RouteMessage& address) {
    const nlmsghdr* header = header_of(address);
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return {};
    const auto* body = static_cast<const ifaddrmsg*>(NLMSG_DATA(header));
    // The device's own address is IFA_LOCAL where there is one (IPv4, and a
    // point-to-point link's, whose IFA_ADDRESS is the far end's).
    std::string local;
    std::string other;
    for_each_attribute(address, sizeof(ifaddrmsg), [&](const rtattr* attribute) {
        if (attribute->rta_type == IFA_LOCAL) local = address_of(body->ifa_family, attribute);
        if (attribute->rta_type == IFA_ADDRESS) other = address_of(body->ifa_family, attribute);
    });
    // Chosen after the walk, so it does not matter which of the two attributes came first. IPv6
    // addresses usually carry only IFA_ADDRESS, which is then the device's own.
    const std::string& own = local.empty() ? other : local;
    // Empty when the message had neither attribute; read_addresses leaves such a line out of the
    // snapshot.
    return own.empty() ? std::string{} : own + "/" + std::to_string(int{body->ifa_prefixlen});
}

}  // namespace reda::platform::posix
