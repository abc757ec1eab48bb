// For the Linux tests that change a network: a fresh network namespace for
// the calling thread, and the system's own tools run to shape it.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace reda::test {

// Runs a program found on PATH and waits for it; its exit status, or -1 when
// it could not start.
inline int run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// This thread in a fresh, empty network namespace while it lives; back in
// the one it came from when it goes, after which the new one vanishes with
// its last user. Threads started meanwhile from this one share it.
class OwnNetworkNamespace {
public:
    OwnNetworkNamespace() : home_(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
        entered_ = home_ >= 0 && ::unshare(CLONE_NEWNET) == 0;
    }
    ~OwnNetworkNamespace() {
        if (entered_) ::setns(home_, CLONE_NEWNET);
        if (home_ >= 0) ::close(home_);
    }
    OwnNetworkNamespace(const OwnNetworkNamespace&) = delete;
    OwnNetworkNamespace& operator=(const OwnNetworkNamespace&) = delete;
    bool entered() const { return entered_; }

private:
    int home_;
    bool entered_ = false;
};

inline bool can_make_tun_links() { return ::geteuid() == 0 && ::access("/dev/net/tun", R_OK | W_OK) == 0; }

}  // namespace reda::test
