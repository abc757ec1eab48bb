// A conversation with the kernel's routing (rtnetlink) in the calling
// thread's network namespace: one request at a time, its whole answer read
// back within a bound of time. What the routing-rule removal and the look at
// the core's road share.
#pragma once

#include <linux/netlink.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/posix/child_process.h"

namespace reda::platform::posix {

// One rtnetlink message, header included, as the kernel wrote it.
using RouteMessage = std::vector<char>;

class RouteSocket {
public:
    // Opens the socket; an invalid() one when the system refuses. Dumps
    // that name what they want (a table, a device) are filtered by the
    // kernel where it can (strict checking); callers still filter, since an
    // older kernel answers with everything.
    RouteSocket();

    bool valid() const { return fd_.valid(); }

    // Asks for a dump (`request` made by route_request: RTM_GETRULE,
    // RTM_GETROUTE, ...) and answers every message of it. A dump that the
    // kernel says changed while it was read is asked again, a few times.
    // 0 or an errno in `error`.
    std::vector<RouteMessage> dump(RouteMessage& request, int& error);

    // Sends one request that is not a dump and waits for the kernel's
    // acknowledgement; what the kernel answers before it (a link asked for
    // by name) goes to `answer` when given. 0, or the kernel's errno.
    int request(RouteMessage& message, std::vector<RouteMessage>* answer = nullptr);

private:
    int send(const void* bytes, std::size_t size);
    // Reads the answer to the request just sent, until its end (a dump's
    // DONE, or an error/acknowledgement), within the bound of time.
    int read_answer(std::vector<RouteMessage>& out, bool& interrupted);
    // The next datagram into the buffer: its size (0 when it was not the
    // kernel's), or -1 with the errno in `error`.
    ssize_t receive(int wait_ms, int& error);

    Fd fd_;
    std::vector<char> buffer_;
    std::uint32_t sequence_ = 0;
};

// A request of `type` whose body is `body`, to add attributes to; the
// socket sets its flags, sequence and sender when it sends it.
RouteMessage route_request(std::uint16_t type, const void* body, std::size_t size);
// Appends an attribute to a request and updates its header's length.
void add_attribute(RouteMessage& message, unsigned short type, const void* data, std::size_t size);

}  // namespace reda::platform::posix
