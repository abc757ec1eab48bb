// Child processes on POSIX: posix_spawn with explicit stdio wiring, and for
// cores a fork that sets the parent-death signal before it runs the core.
// Every descriptor we open is close-on-exec, so a child inherits only what
// it is handed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "common/handle.h"
#include "common/product.h"
#include "platform/platform.h"
#include "platform/posix/spawner_thread.h"

extern char** environ;

namespace reda::platform {

struct Process::Impl {
    pid_t pid = -1;
    bool reaped = false;
    int status = 0;
    // A core: asked to end with SIGINT first (see spawn_tied).
    bool interrupt_first = false;
    // Runs under the core guard, which is asked with SIGUSR1 to kill the
    // core, since killing the guard would leave the core behind.
    bool guarded = false;
    // The core's own id: under the guard, the guard's child.
    pid_t core_pid = -1;
};

struct ProcessWatch::Impl {
    pid_t pid = -1;
};

namespace {

using Clock = std::chrono::steady_clock;

// A descriptor, closed when its owner goes.
struct Descriptor {
    static int empty() noexcept { return -1; }
    static bool live(int fd) noexcept { return fd >= 0; }
    static void close(int fd) noexcept { ::close(fd); }
};
using Fd = Handle<int, Descriptor>;

bool is_executable_file(const Path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

std::optional<Path> search_path_var(std::string_view name) {
    auto path = env_var("PATH");
    if (!path) return std::nullopt;
    std::string_view rest = *path;
    while (true) {
        auto colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        // An empty entry would mean the current directory, which is never searched.
        if (!dir.empty() && dir.front() == '/') {
            Path candidate = Path(std::string(dir)) / std::string(name);
            if (is_executable_file(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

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

struct Stdio {
    enum Kind { inherit, null, fd } kind = inherit;
    int fd_value = -1;
};

Result<Process> spawn(std::string_view program, const std::vector<std::string>& args, Stdio in, Stdio out, Stdio err) {
    auto resolved = find_program(program);
    if (!resolved) return Error{error_text(ENOENT)};

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    auto wire = [&](const Stdio& s, int target, int mode) {
        if (s.kind == Stdio::null) posix_spawn_file_actions_addopen(&fa, target, "/dev/null", mode, 0);
        if (s.kind == Stdio::fd) posix_spawn_file_actions_adddup2(&fa, s.fd_value, target);
    };
    wire(in, 0, O_RDONLY);
    wire(out, 1, O_WRONLY);
    wire(err, 2, O_WRONLY);

    // The host may block or ignore signals (a GUI toolkit does); the child
    // starts with the defaults.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string prog = resolved->string();
    std::vector<char*> argv;
    argv.push_back(prog.data());
    std::vector<std::string> copies(args);
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid;
    int rc = ::posix_spawn(&pid, prog.c_str(), &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return Error{error_text(rc)};
    auto impl = std::make_unique<Process::Impl>();
    impl->pid = pid;
    return Process(std::move(impl));
}

// The host's environment with `overrides` set on top of it.
std::vector<std::string> environment_with(const std::vector<EnvVar>& overrides) {
    std::vector<std::string> entries;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view entry(*e);
        const auto eq = entry.find('=');
        const std::string_view name = entry.substr(0, eq);
        bool replaced = false;
        for (const auto& o : overrides) replaced = replaced || o.name == name;
        if (!replaced) entries.emplace_back(entry);
    }
    for (const auto& o : overrides) entries.push_back(o.name + "=" + o.value);
    return entries;
}

// The core guard: beside this executable, else where the packages put it.
// Nothing when neither has it; the core is then started directly.
std::optional<Path> core_guard_path() {
    constexpr std::string_view kGuard = "reda-core-guard";
    std::vector<Path> dirs;
    if (auto exe = executable_path(); exe && exe->has_parent_path()) dirs.push_back(exe->parent_path());
    for (auto& d : shipped_program_dirs(product::package_name)) dirs.push_back(std::move(d));
    for (const auto& d : dirs) {
        Path candidate = d / std::string(kGuard);
        if (is_executable_file(candidate)) return candidate;
    }
    return std::nullopt;
}

// The signals a core must start with at their default action, whatever the
// host does with them (a GUI toolkit ignores or blocks some).
constexpr int kDefaultSignals[] = {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD};

// Starts a core with stdout and stderr on the given descriptors and stdin
// inherited, asking the kernel to send it SIGTERM when the thread that
// starts it ends; run only on the spawner thread, which ends with the
// process. vfork, not fork: the child borrows our memory until it execs, so
// starting a core never copies the host's address space (and never holds
// the memory map lock that other threads need to create theirs). Until exec
// the child therefore makes system calls only, with every signal blocked and
// every handler of ours reset, and an exec failure comes back through a
// close-on-exec pipe.
Result<Process> spawn_tied(std::string_view program, const std::vector<std::string>& args, int out_fd, int err_fd,
                           const std::vector<EnvVar>& env) {
    auto resolved = find_program(program);
    if (!resolved) return Error{error_text(ENOENT)};
    std::string prog = resolved->string();
    // Through the guard when there is one: it passes on our signals, and it
    // keeps the parent-death signal that the core loses when it carries
    // capabilities (see core_guard/main.cpp).
    const auto guard = core_guard_path();
    std::string guard_text = guard ? guard->string() : std::string();
    std::vector<std::string> copies(args);
    std::vector<char*> argv;
    if (guard) argv.push_back(guard_text.data());
    argv.push_back(prog.data());
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The environment is built before vfork: the child may only make system calls.
    std::vector<std::string> env_entries = environment_with(env);
    std::vector<char*> envp;
    for (auto& e : env_entries) envp.push_back(e.data());
    envp.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return Error{last_error_text()};
    Fd report_r(report[0]), report_w(report[1]);
    const int report_fd = report[1];
    const bool through_guard = guard.has_value();
    char** child_argv = argv.data();
    char** child_envp = envp.data();

    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t parent = ::getpid();
    const pid_t pid = ::vfork();
    if (pid == 0) {
        int e = 0;
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig) {
            struct sigaction current {};
            if (sig == SIGKILL || sig == SIGSTOP || ::sigaction(sig, nullptr, &current) != 0) continue;
            if (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN) ::sigaction(sig, &dfl, nullptr);
        }
        for (int sig : kDefaultSignals) ::sigaction(sig, &dfl, nullptr);
        // SIGINT starts ignored: a Go core keeps it ignored until it has
        // set up its own shutdown, which takes down its routes, so a stop
        // asked for in its first moments waits for that instead of ending
        // it halfway through (SIGTERM there ends a Go program at once and
        // leaves its routing rules behind).
        struct sigaction ign {};
        ign.sa_handler = SIG_IGN;
        ::sigaction(SIGINT, &ign, nullptr);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);  // the host is already gone
        if (::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) {
            e = errno;
            (void)!::write(report_fd, &e, sizeof e);
            ::_exit(127);
        }
        // The guard reports the core's own exec failure on fd 3, kept open
        // across its exec; it closes it once the core runs.
        if (through_guard && (::dup2(report_fd, 3) < 0 || ::fcntl(3, F_SETFD, 0) < 0)) {
            e = errno;
            (void)!::write(report_fd, &e, sizeof e);
            ::_exit(127);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(child_argv[0], child_argv, child_envp);  // the guard, or the core itself
        e = errno;
        (void)!::write(report_fd, &e, sizeof e);
        ::_exit(127);
    }
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    report_w.reset();
    if (pid < 0) return Error{error_text(fork_error)};

    // Until end of file: one int (an errno) from the child before its exec,
    // or from the guard two ints, {errno, 0} or {0, the core's pid}.
    int message[2] = {0, 0};
    std::size_t got = 0;
    while (got < sizeof message) {
        const ssize_t n = ::read(report_r.get(), reinterpret_cast<char*>(message) + got, sizeof message - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got >= sizeof(int) && message[0] != 0) {
        int st;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        return Error{error_text(message[0])};
    }
    auto impl = std::make_unique<Process::Impl>();
    impl->pid = pid;
    impl->core_pid = got == sizeof message && message[1] > 0 ? message[1] : pid;
    impl->interrupt_first = true;
    impl->guarded = through_guard;
    return Process(std::move(impl));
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

std::optional<Path> find_program(std::string_view program) {
    if (program.empty()) return std::nullopt;
    if (program.find('/') != std::string_view::npos) return Path(std::string(program));
    if (auto exe = executable_path(); exe && exe->has_parent_path()) {
        Path beside = exe->parent_path() / std::string(program);
        if (is_executable_file(beside)) return beside;
    }
    return search_path_var(program);
}

bool program_on_search_path(std::string_view name) { return search_path_var(name).has_value(); }

Result<Process> start_with_log(std::string_view program, const std::vector<std::string>& args, const Path& log,
                               const std::vector<EnvVar>& env) {
    Fd opened(::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (opened.get() < 0) return Error{last_error_text()};
    // Above the standard three, so moving it onto stdout always makes a copy
    // (a host started with stdout closed would otherwise get it as fd 1).
    Fd out(::fcntl(opened.get(), F_DUPFD_CLOEXEC, 3));
    if (out.get() < 0) return Error{last_error_text()};
    opened.reset();
    Fd err(::fcntl(out.get(), F_DUPFD_CLOEXEC, 3));
    if (err.get() < 0) return Error{last_error_text()};
    Result<Process> started = Error{};
    posix::run_on_spawner_thread([&] { started = spawn_tied(program, args, out.get(), err.get(), env); });
    return started;
}

Result<int> run_quiet(std::string_view program, const std::vector<std::string>& args) {
    auto child = spawn(program, args, Stdio{}, Stdio{Stdio::null}, Stdio{Stdio::null});
    if (!child) return Error{child.error()};
    return *child->wait_for(std::chrono::milliseconds(-1));
}

CaptureOutcome run_capture(std::string_view program, const std::vector<std::string>& args,
                           std::chrono::milliseconds limit) {
    CaptureOutcome outcome;
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        outcome.error = last_error_text();
        return outcome;
    }
    Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        outcome.error = last_error_text();
        return outcome;
    }
    Fd err_r(err_pipe[0]), err_w(err_pipe[1]);
    auto child = spawn(program, args, Stdio{Stdio::null}, Stdio{Stdio::fd, out_w.get()}, Stdio{Stdio::fd, err_w.get()});
    out_w.reset();
    err_w.reset();
    if (!child) {
        outcome.error = child.error();
        return outcome;
    }
    Process p = std::move(*child);
    const auto deadline = Clock::now() + limit;
    Captured cap;
    pollfd fds[2] = {{out_r.get(), POLLIN, 0}, {err_r.get(), POLLIN, 0}};
    std::string* sinks[2] = {&cap.out, &cap.err};
    int open_count = 2;
    char buf[65536];
    while (open_count > 0) {
        auto now = Clock::now();
        if (now >= deadline) break;
        int wait_ms =
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1;
        int n = ::poll(fds, 2, wait_ms);
        if (n < 0) {
            if (errno == EINTR) continue;
            outcome.error = last_error_text();
            p.end(std::chrono::milliseconds(0));
            return outcome;
        }
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0) continue;
            ssize_t got = ::read(fds[k].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[k]->append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                fds[k].fd = -1;
                --open_count;
            }
        }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto code = p.wait_for(std::max(left, std::chrono::milliseconds(0)));
    if (!code) {
        p.end(std::chrono::milliseconds(0));
        outcome.timed_out = true;
        return outcome;
    }
    cap.exit_code = *code;
    outcome.captured = std::move(cap);
    return outcome;
}

}  // namespace reda::platform
