/*
 * Runs a real core process in isolation and reports whether its controller came up. A caller first
 * enters a network namespace on a separate thread, then builds the core object there, since a
 * child process inherits the namespace of the thread that starts it. The constructor makes a
 * temporary folder, picks a port, writes the configuration, starts the program and polls its
 * version address. The first step to fail leaves its reason in `trouble` and skips the rest. The
 * destructor ends the process before it deletes the folder holding its configuration and log.
 */
#include "posix/real_core.h"

#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/network.h"

namespace reda::test {

namespace {

bool loopback_up() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq req{};
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    // The current flags are read first so that writing them back adds IFF_UP and leaves the others
    // as they were.
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &req) == 0;
    req.ifr_flags |= IFF_UP;
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &req) == 0;
    ::close(fd);
    return up;
}

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

bool in_private_network(const std::function<void()>& work) {
    bool entered = false;
    // A namespace belongs to the thread that made it and to what that
    // thread starts: the test's other threads stay where they were.
    std::thread([&] {
        // The order matters: loopback is touched only once the namespace is new, never in the one
        // the test came from. `entered` needs no lock, because it is read only after the join.
        entered = ::unshare(CLONE_NEWNET) == 0 && loopback_up();
        if (entered) work();
    }).join();
    return entered;
}

RealCore::RealCore(const std::string& program) {
    char dir[] = "/tmp/reda-real-core-XXXXXX";
    if (!::mkdtemp(dir)) {
        trouble = "no temporary folder";
        return;
    }
    // Set before any later step can fail, so the destructor removes the folder on those paths too.
    home_ = dir;
    const auto port = platform::free_loopback_port();
    if (!port) {
        trouble = "no free loopback port";
        return;
    }
    controller = {.address = "127.0.0.1:" + std::to_string(*port), .secret = "real-core-secret"};
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // on disk before the core is started with it.
    std::ofstream(home_ / "config.yaml") << "external-controller: " << controller.address << "\n"
                                         << "secret: " << controller.secret << "\n"
                                         << "log-level: info\nmode: rule\nproxies: []\nrules:\n  - MATCH,DIRECT\n";
    auto started = platform::start_with_log(program, {"-d", home_.string(), "-f", (home_ / "config.yaml").string()},
                                            home_ / "core.log");
    if (!started) {
        trouble = "could not start " + program + ": " + started.error();
        return;
    }
    process_ = std::move(*started);
    // Bounded: 300 looks, a tenth of a second or a refused connection apart.
    for (int look = 0; look < 300; ++look) {
        // A core that has already ended will never answer, so the loop goes straight to reporting
        // its log.
        if (process_.wait_for(std::chrono::milliseconds(0))) break;
        const auto answer =
            core::control_call(controller, core::ControlMethod::get, "/version", {}, std::chrono::milliseconds(500));
        // Any other status, such as 401 for a wrong secret, counts as not ready and is tried
        // again. With connections refused at once, 300 looks take about 30 seconds.
        if (answer && answer->status == 200) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    trouble = "the core's controller did not answer; its log:\n" + read_all(home_ / "core.log");
}

RealCore::~RealCore() {
    if (process_.valid()) {
        ::kill(static_cast<pid_t>(process_.id()), SIGCONT);
        process_.end();
    }
    // The error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!home_.empty()) std::filesystem::remove_all(home_, ignored);
}

}  // namespace reda::test
