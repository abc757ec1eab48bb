// The Linux half of NetworkWatcher that hears links, addresses, routes and
// policy rules: an rtnetlink socket and what it last knew of each link, so
// that a message that changes neither a link's name nor its up/down state
// stays quiet.
#pragma once

#include <linux/netlink.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "platform/network_events.h"
#include "platform/posix/child_process.h"

namespace reda::platform::posix {

class LinkEvents {
public:
    // Opens the socket in the calling thread's network namespace; an
    // invalid() one when the system refuses.
    LinkEvents();

    bool valid() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }

    // Reads every message waiting (the socket never blocks) and appends what
    // they mean to `out`: link_changed for each link that came, went, was
    // renamed or went up or down; one network_changed for any number of
    // address, route or rule changes.
    void drain(std::vector<NetworkEvent>& out);

private:
    struct Link {
        std::string name;
        bool up = false;
    };
    // What one message means; true for an address, route or rule change.
    bool on_message(nlmsghdr* message, std::vector<NetworkEvent>& out);
    void learn_links();
    void on_link(bool removed, int index, const std::string& name, unsigned flags, std::vector<NetworkEvent>& out);

    Fd fd_;
    // Room for one read; the kernel's messages are aligned within it.
    std::vector<char> buffer_ = std::vector<char>(64 * 1024);
    std::unordered_map<int, Link> links_;
};

}  // namespace reda::platform::posix
