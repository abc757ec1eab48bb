// How long one look at the core's road takes, against the name check of
// the device that the watch of a connection made before (the baseline, in
// the same run). The look runs on every network event and every few
// seconds, so it must stay cheap on a machine with more than the core's
// rules and routes: the network namespace this makes has a core's road and
// a thousand routes and a hundred rules of others beside it. Needs root.
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/network.h"
#include "platform/road.h"

using Clock = std::chrono::steady_clock;

namespace {

// A TUN device held open by this process, so that it is up with a carrier;
// the descriptor, or -1.
int held_tun(const char* name) {
    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    if (fd >= 0 && ::ioctl(fd, TUNSETIFF, &request) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// Runs `ip -batch -` for one family with these lines; whether every one
// went in.
bool ip_batch(const char* family, const std::vector<std::string>& lines) {
    FILE* ip = ::popen((std::string("ip ") + family + " -batch -").c_str(), "w");
    if (ip == nullptr) return false;
    for (const auto& line : lines) std::fprintf(ip, "%s\n", line.c_str());
    return ::pclose(ip) == 0;
}

// The core's road, with documentation addresses.
const std::vector<std::string> road_ipv4 = {
    "link set rd0 up",
    "address add 192.0.2.1/30 dev rd0",
    "route add default dev rd0 table 2022",
    "rule add pref 9000 to 192.0.2.0/30 lookup 2022",
    "rule add pref 9001 not iif lo lookup 2022",
    "rule add pref 9010 nop",
};
const std::vector<std::string> road_ipv6 = {
    "address add 2001:db8::1/126 dev rd0 nodad",
    "route add default dev rd0 table 2022",
    "rule add pref 9000 not iif lo lookup 2022",
    "rule add pref 9010 nop",
};

// Another program's routes and rules, outside the core's table and band.
std::vector<std::string> clutter() {
    std::vector<std::string> lines = {"link set oth0 up", "address add 192.0.2.129/25 dev oth0"};
    for (const char* range : {"198.51.100.", "203.0.113."}) {
        for (int i = 0; i < 256; ++i) {
            lines.push_back("route add " + (range + std::to_string(i)) + "/32 via 192.0.2.130 table main");
            lines.push_back("route add " + (range + std::to_string(i)) + "/32 via 192.0.2.130 table 300");
        }
    }
    for (int i = 0; i < 100; ++i)
        lines.push_back("rule add pref " + std::to_string(100 + i) + " fwmark " + std::to_string(i + 1) +
                        " lookup 300");
    return lines;
}

template <class F>
std::vector<double> timed_us(int n, F call) {
    std::vector<double> us;
    for (int i = 0; i < n; ++i) {
        const auto start = Clock::now();
        call();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(us.begin(), us.end());
    return us;
}

double at(const std::vector<double>& sorted, int percent) {
    return sorted[std::min(sorted.size() - 1, sorted.size() * percent / 100)];
}

}  // namespace

int main() {
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0) {
        std::puts("road snapshot: skipped (needs root to make a network namespace)");
        return 0;
    }
    // The namespace and its devices are this process's alone and go with it.
    const int core_tun = held_tun("rd0");
    const int other_tun = held_tun("oth0");
    if (core_tun < 0 || other_tun < 0 || !ip_batch("-4", road_ipv4) || !ip_batch("-6", road_ipv6) ||
        !ip_batch("-4", clutter())) {
        std::puts("road snapshot: skipped (could not build the road)");
        return 0;
    }
    auto road = reda::platform::take_road_snapshot("rd0");
    if (!road.ok() || road->rules.size() != 5 || road->routes.size() != 2) {
        std::printf("road snapshot: the look did not read the road (%s)\n", road.ok() ? "" : road.error().c_str());
        return 1;
    }
    constexpr int runs = 2000;
    const auto name = timed_us(runs, [] { (void)reda::platform::network_device_exists("rd0"); });
    const auto look = timed_us(runs, [] { (void)reda::platform::take_road_snapshot("rd0"); });
    std::printf("device name check (baseline): median %.1f us, p99 %.1f us\n", at(name, 50), at(name, 99));
    std::printf("road snapshot:                 median %.1f us, p99 %.1f us (%.1fx the baseline)\n", at(look, 50),
                at(look, 99), at(look, 50) / at(name, 50));
    return 0;
}
