// reda-core-guard: the parent a proxy core runs under on Linux.
//
//   reda-core-guard PROGRAM [ARG...]     (started by the host, fd 3 = report)
//
// The host starts every core through this small program instead of directly,
// because Linux drops the parent-death signal when a program that carries
// file capabilities is executed: a core given cap_net_admin would outlive a
// host killed with SIGKILL, its TUN device and routes in place. The guard
// carries no capabilities, so the host's parent-death signal (SIGTERM) reaches
// it, and it then stops the core the clean way (SIGINT, which a core takes down
// its routes on, then SIGTERM, then SIGKILL) well within two seconds.
//
// While the host lives the guard is transparent: SIGINT and SIGTERM from the
// host are passed on to the core, SIGUSR1 means "kill it now", and the guard
// ends with the core's own exit status (re-raising a fatal signal), so the
// host sees exactly how its core ended. On fd 3 the guard reports two ints,
// {errno, 0} when the core could not be executed (the guard then exits with
// 127) or {0, the core's pid} once it runs, and closes it.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace {

constexpr int kReportFd = 3;

void send_report(int error, pid_t core) {
    const int message[2] = {error, static_cast<int>(core)};
    (void)!::write(kReportFd, message, sizeof message);
    ::close(kReportFd);
}

long long now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Reaps the core if it has ended. True once it has; `status` then holds its status.
bool reaped(pid_t core, int& status) {
    while (true) {
        pid_t r = ::waitpid(core, &status, WNOHANG);
        if (r == core) return true;
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {  // not our child any more: nothing left to wait for
            status = 0;
            return true;
        }
        return false;
    }
}

// Waits up to `limit_ms` for the core to end, taking no signals meanwhile.
bool wait_up_to(pid_t core, int& status, long long limit_ms) {
    const long long deadline = now_ms() + limit_ms;
    while (!reaped(core, status)) {
        const long long left = deadline - now_ms();
        if (left <= 0) return false;
        sigset_t chld;
        sigemptyset(&chld);
        sigaddset(&chld, SIGCHLD);
        const long long step = left < 20 ? left : 20;
        timespec ts{0, static_cast<long>(step) * 1000000L};
        ::sigtimedwait(&chld, nullptr, &ts);
    }
    return true;
}

// The host is gone: stop the core as the host would have, in under two
// seconds. SIGINT again and again while the core may not yet listen (it
// ignores SIGINT until its own shutdown, which removes its routes, is ready).
void stop_orphaned(pid_t core, int& status) {
    const long long asking_until = now_ms() + 1200;
    do {
        ::kill(core, SIGINT);
        if (wait_up_to(core, status, 20)) return;
    } while (now_ms() < asking_until);
    ::kill(core, SIGTERM);
    if (wait_up_to(core, status, 400)) return;
    ::kill(core, SIGKILL);
    wait_up_to(core, status, 1000);
}

[[noreturn]] void exit_like(int status) {
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        ::signal(sig, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        ::sigprocmask(SIG_UNBLOCK, &one, nullptr);
        ::raise(sig);
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const pid_t host = ::getppid();
    // Every signal the guard acts on is taken synchronously below.
    sigset_t taken;
    sigemptyset(&taken);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGCHLD}) sigaddset(&taken, s);
    ::sigprocmask(SIG_BLOCK, &taken, nullptr);
    // The host starts us with SIGINT ignored, and an ignored signal is
    // dropped even while blocked: take it back to be waited for.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGCHLD}) ::signal(s, SIG_DFL);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != host) return 1;

    int exec_report[2];
    if (::pipe2(exec_report, O_CLOEXEC) != 0) return 127;
    const pid_t core = ::fork();
    if (core == 0) {
        // The core's signals as the host set them for it (SIGINT ignored,
        // the rest default), none blocked; it dies with the guard when it can.
        ::signal(SIGINT, SIG_IGN);
        for (int s : {SIGTERM, SIGHUP, SIGUSR1, SIGCHLD}) ::signal(s, SIG_DFL);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::close(kReportFd);
        ::execv(argv[1], argv + 1);
        int e = errno;
        (void)!::write(exec_report[1], &e, sizeof e);
        ::_exit(127);
    }
    ::close(exec_report[1]);
    if (core < 0) {
        send_report(errno, 0);
        return 127;
    }
    int exec_error = 0;
    ssize_t got;
    do {
        got = ::read(exec_report[0], &exec_error, sizeof exec_error);
    } while (got < 0 && errno == EINTR);
    ::close(exec_report[0]);
    if (got == static_cast<ssize_t>(sizeof exec_error)) {
        send_report(exec_error, 0);
        int st;
        while (::waitpid(core, &st, 0) < 0 && errno == EINTR) {
        }
        return 127;
    }
    send_report(0, core);

    int status = 0;
    while (true) {
        siginfo_t info{};
        const int sig = ::sigwaitinfo(&taken, &info);
        if (sig < 0) continue;
        if (reaped(core, status)) exit_like(status);
        const bool host_gone = ::getppid() != host;
        if (host_gone) {
            stop_orphaned(core, status);
            exit_like(status);
        }
        switch (sig) {
            case SIGINT:
            case SIGTERM:
            case SIGHUP: ::kill(core, sig); break;
            case SIGUSR1: ::kill(core, SIGKILL); break;
            default: break;
        }
    }
}
