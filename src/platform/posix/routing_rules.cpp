// The core's policy-routing rules through rtnetlink: a dump of the rules of
// each family, then one removal per rule of the core's, sent back to the
// kernel as the dump described it, so that the kernel matches that rule
// exactly and no other.
#include "platform/routing_rules.h"

#include <linux/fib_rules.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/errors.h"
#include "platform/posix/child_process.h"

namespace reda::platform {

namespace {

using Message = std::vector<char>;

// How long the kernel may take over one part of an answer; it answers at
// once unless something is badly wrong.
constexpr int answer_wait_ms = 2000;
// A bound on the parts of one dump: far more than any machine's rules.
constexpr int most_parts = 4096;

bool is_core_rule(const nlmsghdr* message, const CoreRoutingRules& core) {
    if (message->nlmsg_len < NLMSG_LENGTH(sizeof(fib_rule_hdr))) return false;
    const auto* header = static_cast<const fib_rule_hdr*>(NLMSG_DATA(message));
    // Tables past 255 only fit the attribute; the header's field then says
    // "unspecified".
    unsigned table = header->table;
    unsigned priority = 0;
    int length = static_cast<int>(message->nlmsg_len - NLMSG_LENGTH(sizeof(fib_rule_hdr)));
    const auto* attribute =
        reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(header) + NLMSG_ALIGN(sizeof(fib_rule_hdr)));
    for (; RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        if (RTA_PAYLOAD(attribute) < sizeof(unsigned)) continue;
        if (attribute->rta_type == FRA_TABLE) std::memcpy(&table, RTA_DATA(attribute), sizeof table);
        if (attribute->rta_type == FRA_PRIORITY) std::memcpy(&priority, RTA_DATA(attribute), sizeof priority);
    }
    return table == core.table || (priority >= core.first_priority && priority <= core.last_priority);
}

class RuleSocket {
public:
    RuleSocket() : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)), buffer_(1 << 15) {}

    bool valid() const { return fd_.valid(); }

    // The core's rules of one family, each as the kernel wrote it; 0 or an
    // errno in `error`.
    std::vector<Message> core_rules(unsigned char family, const CoreRoutingRules& core, int& error) {
        std::vector<Message> found;
        struct {
            nlmsghdr header;
            fib_rule_hdr body;
        } request{};
        request.header.nlmsg_len = NLMSG_LENGTH(sizeof(fib_rule_hdr));
        request.header.nlmsg_type = RTM_GETRULE;
        request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        request.header.nlmsg_seq = ++sequence_;
        request.body.family = family;
        error = send(&request, request.header.nlmsg_len);
        if (error != 0) return found;
        for (int part = 0; part < most_parts; ++part) {
            ssize_t got = receive(error);
            if (got < 0) return found;
            auto left = static_cast<unsigned>(got);
            for (auto* message = reinterpret_cast<nlmsghdr*>(buffer_.data()); NLMSG_OK(message, left);
                 message = NLMSG_NEXT(message, left)) {
                if (message->nlmsg_seq != sequence_) continue;
                if (message->nlmsg_type == NLMSG_DONE || message->nlmsg_type == NLMSG_ERROR) {
                    // Both may carry an error: a dump cut short, or refused.
                    int code = 0;
                    if (message->nlmsg_len >= NLMSG_LENGTH(sizeof code))
                        std::memcpy(&code, NLMSG_DATA(message), sizeof code);
                    error = code < 0 ? -code : 0;
                    return found;
                }
                if (message->nlmsg_type == RTM_NEWRULE && is_core_rule(message, core)) {
                    const auto* bytes = reinterpret_cast<const char*>(message);
                    found.emplace_back(bytes, bytes + message->nlmsg_len);
                }
            }
        }
        error = ETIMEDOUT;
        return found;
    }

    // Removes one rule as the dump described it: 0, or the kernel's errno.
    int remove(Message& rule) {
        auto* header = reinterpret_cast<nlmsghdr*>(rule.data());
        header->nlmsg_type = RTM_DELRULE;
        header->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
        header->nlmsg_seq = ++sequence_;
        header->nlmsg_pid = 0;
        if (int error = send(rule.data(), rule.size()); error != 0) return error;
        for (int part = 0; part < most_parts; ++part) {
            int error = 0;
            ssize_t got = receive(error);
            if (got < 0) return error;
            auto left = static_cast<unsigned>(got);
            for (auto* message = reinterpret_cast<nlmsghdr*>(buffer_.data()); NLMSG_OK(message, left);
                 message = NLMSG_NEXT(message, left)) {
                if (message->nlmsg_seq != sequence_ || message->nlmsg_type != NLMSG_ERROR) continue;
                if (message->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return EPROTO;
                return -static_cast<const nlmsgerr*>(NLMSG_DATA(message))->error;
            }
        }
        return ETIMEDOUT;
    }

private:
    int send(const void* bytes, size_t size) {
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        for (;;) {
            if (::sendto(fd_.get(), bytes, size, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) >= 0) return 0;
            if (errno != EINTR) return errno;
        }
    }

    // The next datagram from the kernel into the buffer: its size, or -1
    // with the errno in `error`.
    ssize_t receive(int& error) {
        for (;;) {
            pollfd ready{fd_.get(), POLLIN, 0};
            int polled = ::poll(&ready, 1, answer_wait_ms);
            if (polled < 0 && errno == EINTR) continue;
            if (polled <= 0) {
                error = polled == 0 ? ETIMEDOUT : errno;
                return -1;
            }
            sockaddr_nl from{};
            socklen_t from_size = sizeof from;
            ssize_t got = ::recvfrom(fd_.get(), buffer_.data(), buffer_.size(), 0, reinterpret_cast<sockaddr*>(&from),
                                     &from_size);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                error = got == 0 ? EPROTO : errno;
                return -1;
            }
            // Only the kernel's answers count.
            if (from.nl_pid != 0) continue;
            return got;
        }
    }

    posix::Fd fd_;
    std::vector<char> buffer_;
    unsigned sequence_ = 0;
};

}  // namespace

Result<int> remove_routing_rules(const CoreRoutingRules& core) {
    RuleSocket socket;
    if (!socket.valid()) return Error{last_error_text()};
    int removed = 0;
    for (unsigned char family : {AF_INET, AF_INET6}) {
        int error = 0;
        auto rules = socket.core_rules(family, core, error);
        // A system without IPv6 has no rules of that family to leave behind.
        if (error == EAFNOSUPPORT && family == AF_INET6) continue;
        if (error != 0) return Error{error_text(error)};
        for (auto& rule : rules) {
            error = socket.remove(rule);
            // Gone meanwhile: the core (or someone) removed it first.
            if (error == ENOENT) continue;
            if (error != 0) return Error{error_text(error)};
            ++removed;
        }
    }
    return removed;
}

}  // namespace reda::platform
