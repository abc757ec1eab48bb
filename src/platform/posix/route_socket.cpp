#include "platform/posix/route_socket.h"

#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace reda::platform::posix {

namespace {

// How long the kernel may take over one whole answer; it answers at once
// unless something is badly wrong.
constexpr int answer_wait_ms = 2000;
// A bound on the parts of one answer: far more than any machine's rules,
// routes or addresses.
constexpr int most_parts = 4096;
// How often a dump that changed under the reader is asked again.
constexpr int dump_tries = 3;

}  // namespace

RouteSocket::RouteSocket()
    : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)), buffer_(std::size_t{1} << 16) {
    if (!fd_) return;
    // Lets the kernel leave out of a dump what the request's filters do not
    // ask for; refused by kernels before 4.20, which then send everything.
    int one = 1;
    ::setsockopt(fd_.get(), SOL_NETLINK, NETLINK_GET_STRICT_CHK, &one, sizeof one);
}

RouteMessage route_request(std::uint16_t type, const void* body, std::size_t size) {
    RouteMessage message(NLMSG_SPACE(size), 0);
    auto* header = reinterpret_cast<nlmsghdr*>(message.data());
    header->nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(size));
    header->nlmsg_type = type;
    std::memcpy(NLMSG_DATA(header), body, size);
    return message;
}

void add_attribute(RouteMessage& message, unsigned short type, const void* data, std::size_t size) {
    auto* header = reinterpret_cast<nlmsghdr*>(message.data());
    const std::size_t at = NLMSG_ALIGN(header->nlmsg_len);
    message.resize(at + RTA_SPACE(size), 0);
    header = reinterpret_cast<nlmsghdr*>(message.data());
    auto* attribute = reinterpret_cast<rtattr*>(message.data() + at);
    attribute->rta_type = type;
    attribute->rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
    std::memcpy(RTA_DATA(attribute), data, size);
    header->nlmsg_len = static_cast<std::uint32_t>(at + RTA_SPACE(size));
}

std::vector<RouteMessage> RouteSocket::dump(RouteMessage& request, int& error) {
    std::vector<RouteMessage> found;
    auto* header = reinterpret_cast<nlmsghdr*>(request.data());
    for (int attempt = 0; attempt < dump_tries; ++attempt) {
        found.clear();
        header->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        header->nlmsg_seq = ++sequence_;
        header->nlmsg_pid = 0;
        error = send(request.data(), header->nlmsg_len);
        if (error != 0) return found;
        bool interrupted = false;
        error = read_answer(found, interrupted);
        if (error != 0 || !interrupted) return found;
    }
    // Still changing after a few tries: what was read is not one moment's.
    error = EAGAIN;
    return found;
}

int RouteSocket::request(RouteMessage& message, std::vector<RouteMessage>* answer) {
    auto* header = reinterpret_cast<nlmsghdr*>(message.data());
    header->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    header->nlmsg_seq = ++sequence_;
    header->nlmsg_pid = 0;
    if (int error = send(message.data(), header->nlmsg_len); error != 0) return error;
    std::vector<RouteMessage> ignored;
    bool interrupted = false;
    return read_answer(answer != nullptr ? *answer : ignored, interrupted);
}

int RouteSocket::send(const void* bytes, std::size_t size) {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    for (;;) {
        if (::sendto(fd_.get(), bytes, size, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) >= 0) return 0;
        if (errno != EINTR) return errno;
    }
}

int RouteSocket::read_answer(std::vector<RouteMessage>& out, bool& interrupted) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(answer_wait_ms);
    for (int part = 0; part < most_parts; ++part) {
        const auto left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        int error = 0;
        ssize_t got = receive(left_ms > 0 ? static_cast<int>(left_ms) : 0, error);
        if (got < 0) return error;
        auto left = static_cast<unsigned>(got);
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer_.data()); NLMSG_OK(message, left);
             message = NLMSG_NEXT(message, left)) {
            // An answer to an earlier request that ran out of time.
            if (message->nlmsg_seq != sequence_) continue;
            if (message->nlmsg_type == NLMSG_DONE || message->nlmsg_type == NLMSG_ERROR) {
                // A dump's end may carry an error (cut short); an error
                // message is a refusal, or with 0 the acknowledgement.
                int code = 0;
                if (message->nlmsg_type == NLMSG_ERROR && message->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
                    return EPROTO;
                if (message->nlmsg_len >= NLMSG_LENGTH(sizeof code))
                    std::memcpy(&code, NLMSG_DATA(message), sizeof code);
                if (message->nlmsg_flags & NLM_F_DUMP_INTR) interrupted = true;
                return code < 0 ? -code : 0;
            }
            if (message->nlmsg_flags & NLM_F_DUMP_INTR) interrupted = true;
            const auto* bytes = reinterpret_cast<const char*>(message);
            out.emplace_back(bytes, bytes + message->nlmsg_len);
        }
    }
    return ETIMEDOUT;
}

ssize_t RouteSocket::receive(int wait_ms, int& error) {
    for (;;) {
        pollfd ready{fd_.get(), POLLIN, 0};
        int polled = ::poll(&ready, 1, wait_ms);
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) {
            error = polled == 0 ? ETIMEDOUT : errno;
            return -1;
        }
        sockaddr_nl from{};
        iovec part{buffer_.data(), buffer_.size()};
        msghdr header{};
        header.msg_name = &from;
        header.msg_namelen = sizeof from;
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        ssize_t got = ::recvmsg(fd_.get(), &header, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            error = got == 0 ? EPROTO : errno;
            return -1;
        }
        // A part larger than the buffer lost its end.
        if (header.msg_flags & MSG_TRUNC) {
            error = EMSGSIZE;
            return -1;
        }
        // Only the kernel's answers count: another's is a part with nothing
        // in it, which still counts against the bounds.
        if (from.nl_pid != 0) return 0;
        return got;
    }
}

}  // namespace reda::platform::posix
