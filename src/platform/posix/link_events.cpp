#include "platform/posix/link_events.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace reda::platform::posix {

LinkEvents::LinkEvents() {
    Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    if (!fd) return;
    // Room for a burst (a core setting up its routes) before the kernel
    // drops messages; the system's cap applies.
    int size = 1 << 20;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    // Routes and policy rules of both families, joined by group number (the
    // bind's mask only names the first groups, and not every one of these
    // has a bit there): a core's rules removed or its table flushed by
    // someone else is a change the one who holds the connection must hear.
    for (unsigned group : {RTNLGRP_IPV4_ROUTE, RTNLGRP_IPV6_ROUTE, RTNLGRP_IPV4_RULE, RTNLGRP_IPV6_RULE})
        if (::setsockopt(fd.get(), SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group) != 0) return;
    fd_ = std::move(fd);
    // The links there are now, learnt quietly once the socket hears changes,
    // so that a later rename can say which name went.
    learn_links();
}

namespace {

std::string link_name(nlmsghdr* message) {
    auto* info = static_cast<ifinfomsg*>(NLMSG_DATA(message));
    int length = IFLA_PAYLOAD(message);
    for (auto* attribute = IFLA_RTA(info); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        if (attribute->rta_type != IFLA_IFNAME) continue;
        const auto* text = static_cast<const char*>(RTA_DATA(attribute));
        return std::string(text, ::strnlen(text, RTA_PAYLOAD(attribute)));
    }
    return {};
}

}  // namespace

void LinkEvents::drain(std::vector<NetworkEvent>& out) {
    if (!fd_) return;
    char* buffer = buffer_.data();
    bool lost = false;
    bool network = false;
    for (;;) {
        sockaddr_nl from{};
        iovec part{buffer, buffer_.size()};
        msghdr header{};
        header.msg_name = &from;
        header.msg_namelen = sizeof from;
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        ssize_t got = ::recvmsg(fd_.get(), &header, 0);
        if (got < 0 && errno == EINTR) continue;
        // The kernel dropped messages for want of room: what they said is
        // unknown, so every link deserves a look.
        if (got < 0 && errno == ENOBUFS) {
            lost = true;
            continue;
        }
        if (got <= 0) break;
        if (header.msg_flags & MSG_TRUNC) {
            lost = true;
            continue;
        }
        // Only the kernel speaks for the network; another process may send
        // to our port.
        if (from.nl_pid != 0) continue;
        auto left = static_cast<unsigned>(got);
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, left);
             message = NLMSG_NEXT(message, left))
            network = on_message(message, out) || network;
    }
    if (lost) {
        links_.clear();
        learn_links();
        out.push_back({NetworkEvent::Kind::link_changed, {}, false});
        network = true;
    }
    if (network) out.push_back({NetworkEvent::Kind::network_changed, {}, false});
}

bool LinkEvents::on_message(nlmsghdr* message, std::vector<NetworkEvent>& out) {
    switch (message->nlmsg_type) {
        case RTM_NEWLINK:
        case RTM_DELLINK: {
            if (message->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return false;
            const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(message));
            // A bridge port joining or leaving its bridge, not a link of its
            // own coming or going.
            if (info->ifi_family == AF_BRIDGE) return false;
            on_link(message->nlmsg_type == RTM_DELLINK, info->ifi_index, link_name(message), info->ifi_flags, out);
            return false;
        }
        case RTM_NEWADDR:
        case RTM_DELADDR:
        case RTM_NEWROUTE:
        case RTM_DELROUTE:
        case RTM_NEWRULE:
        case RTM_DELRULE: return true;
        default: return false;
    }
}

void LinkEvents::learn_links() {
    Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!fd) return;
    struct {
        nlmsghdr header;
        rtgenmsg body;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.rtgen_family = AF_UNSPEC;
    if (::send(fd.get(), &request, request.header.nlmsg_len, 0) < 0) return;
    char* buffer = buffer_.data();
    std::vector<NetworkEvent> ignored;
    // The answer comes in a few parts at once; a kernel that does not finish
    // it within a second leaves the rest to be learnt from events.
    for (int part = 0; part < 1024; ++part) {
        pollfd ready{fd.get(), POLLIN, 0};
        if (::poll(&ready, 1, 1000) <= 0) return;
        ssize_t got = ::recv(fd.get(), buffer, buffer_.size(), 0);
        if (got <= 0) return;
        auto left = static_cast<unsigned>(got);
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, left);
             message = NLMSG_NEXT(message, left)) {
            if (message->nlmsg_type == NLMSG_DONE || message->nlmsg_type == NLMSG_ERROR) return;
            on_message(message, ignored);
        }
        ignored.clear();
    }
}

void LinkEvents::on_link(bool removed, int index, const std::string& name, unsigned flags,
                         std::vector<NetworkEvent>& out) {
    const auto changed = [&out](const std::string& link, bool up) {
        out.push_back({NetworkEvent::Kind::link_changed, link, up});
    };
    auto known = links_.find(index);
    if (removed) {
        std::string last = !name.empty() || known == links_.end() ? name : known->second.name;
        if (known != links_.end()) links_.erase(known);
        changed(last, false);
        return;
    }
    const bool up = (flags & IFF_UP) != 0;
    if (known == links_.end()) {
        // Seen for the first time: new, or only new to us.
        links_.emplace(index, Link{name, up});
        changed(name, up);
        return;
    }
    if (known->second.name != name) {
        // Renamed: the old name is gone as surely as if the link were.
        changed(known->second.name, false);
        known->second = Link{name, up};
        changed(name, up);
        return;
    }
    if (known->second.up != up) {
        known->second.up = up;
        changed(name, up);
    }
}

}  // namespace reda::platform::posix
