// The owned child on POSIX: waiting for it, watching it without reaping, and
// the one place where it is ended (SIGINT for a core, then SIGTERM, then
// SIGKILL).
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "platform/posix/child_process.h"
#include "platform/process.h"

namespace reda::platform {
namespace {

using Clock = std::chrono::steady_clock;
using posix::Fd;

// Waits for the child up to `limit` (forever when negative). True once reaped.
bool wait_child(Process::Impl& c, std::chrono::milliseconds limit) {
    if (c.reaped) return true;
    if (limit.count() < 0) {
        int st;
        while (::waitpid(c.pid, &st, 0) < 0) {
            if (errno != EINTR) {
                c.reaped = true;  // not our child any more: nothing to wait for
                return true;
            }
        }
        c.reaped = true;
        c.status = st;
        return true;
    }
    const auto deadline = Clock::now() + limit;
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, c.pid, 0));
    Fd guard(pidfd);
    auto delay = std::chrono::microseconds(200);
    while (true) {
        int st;
        pid_t r = ::waitpid(c.pid, &st, WNOHANG);
        if (r == c.pid || (r < 0 && errno != EINTR)) {
            c.reaped = true;
            c.status = r == c.pid ? st : 0;
            return true;
        }
        auto now = Clock::now();
        if (now >= deadline) return false;
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + std::chrono::milliseconds(1);
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
        } else {
            std::this_thread::sleep_for(std::min<Clock::duration>(delay, deadline - now));
            delay = std::min(delay * 2, std::chrono::microseconds(10000));
        }
    }
}

int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

ProcessWatch::ProcessWatch() = default;
ProcessWatch::ProcessWatch(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// waitid with WNOWAIT reads the status of an ended child and leaves it for
// its owner to reap.
std::optional<ExitStatus> ProcessWatch::ended() const {
    if (!impl_) return std::nullopt;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(impl_->pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return std::nullopt;
    if (info.si_pid != impl_->pid) return std::nullopt;
    if (info.si_code == CLD_EXITED) return ExitStatus{false, info.si_status};
    return ExitStatus{true, info.si_status};
}

Process::Process() = default;
Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;
Process::~Process() = default;

std::int64_t Process::id() const {
    if (!impl_) return -1;
    return impl_->core_pid > 0 ? impl_->core_pid : impl_->pid;
}

void Process::end(std::chrono::milliseconds grace) {
    if (!impl_ || impl_->reaped) return;
    const auto deadline = Clock::now() + grace;
    auto left = [&] {
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    };
    if (impl_->interrupt_first) {
        // A core ignores SIGINT until it is ready to shut down cleanly; ask
        // again until it takes, for up to half the grace period: soon at
        // first (a core that is up takes it at once), then every 20 ms.
        const auto asking_until = Clock::now() + grace / 2;
        std::chrono::milliseconds pause(1);
        do {
            ::kill(impl_->pid, SIGINT);
            if (wait_child(*impl_, std::min(pause, left()))) return;
            pause = std::min(pause * 2, std::chrono::milliseconds(20));
        } while (Clock::now() < asking_until);
    }
    ::kill(impl_->pid, SIGTERM);
    if (wait_child(*impl_, left())) return;
    if (impl_->guarded) {
        ::kill(impl_->pid, SIGUSR1);
        if (wait_child(*impl_, std::chrono::milliseconds(500))) return;
    }
    ::kill(impl_->pid, SIGKILL);
    wait_child(*impl_, std::chrono::milliseconds(-1));
}

std::optional<int> Process::wait_for(std::chrono::milliseconds limit) {
    if (!impl_) return std::nullopt;
    if (!wait_child(*impl_, limit)) return std::nullopt;
    return exit_code_of(impl_->status);
}

ProcessWatch Process::watch() const {
    if (!impl_ || impl_->reaped) return ProcessWatch();
    auto w = std::make_shared<ProcessWatch::Impl>();
    w->pid = impl_->pid;
    return ProcessWatch(std::move(w));
}

}  // namespace reda::platform
