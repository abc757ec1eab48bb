// Processes that are not our children, known by id and start time: the core
// named by a run record that a killed host left behind.
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/process.h"

namespace reda::platform {
namespace {

// Waits up to `limit` (forever when negative) for the process behind the
// pidfd to end. True once it has.
bool wait_gone(int pidfd, pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            int left = -1;
            if (limit.count() >= 0) {
                auto ms =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                left = static_cast<int>(std::max<long long>(ms.count(), 0));
            }
            int r = ::poll(&p, 1, left);
            if (r > 0) return true;
            if (r == 0) return false;
            if (errno != EINTR) return false;
        } else {
            if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
            if (limit.count() >= 0 && std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

}  // namespace

std::int64_t current_process_id() { return ::getpid(); }

std::optional<std::uint64_t> process_start_time(std::int64_t pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // The command name in parentheses may hold spaces; fields follow the last ')'.
    auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 1));
    std::string field;
    // Field 3 (state) is the first after ')'; the start time is field 22.
    for (int k = 3; k <= 22; ++k) {
        if (!(rest >> field)) return std::nullopt;
        if (k == 3 && field == "Z") return std::nullopt;  // ended, waiting to be reaped
    }
    try {
        return std::stoull(field);
    } catch (...) {
        return std::nullopt;
    }
}

bool end_process(std::int64_t pid, std::uint64_t start_time) {
    if (pid <= 0 || pid == ::getpid()) return false;
    // The pidfd pins the process: once it is open, the id cannot pass to
    // another process behind our back.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (pidfd < 0 && errno == ESRCH) return false;
    auto start = process_start_time(pid);
    if (!start || *start != start_time) {
        if (pidfd >= 0) ::close(pidfd);
        return false;
    }
    auto signal = [&](int sig) {
        if (pidfd >= 0) return ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0;
        return ::kill(static_cast<pid_t>(pid), sig) == 0;
    };
    bool sent = signal(SIGTERM);
    if (!wait_gone(pidfd, static_cast<pid_t>(pid), std::chrono::seconds(3))) {
        signal(SIGKILL);
        wait_gone(pidfd, static_cast<pid_t>(pid), std::chrono::milliseconds(-1));
    }
    if (pidfd >= 0) ::close(pidfd);
    return sent;
}

}  // namespace reda::platform
