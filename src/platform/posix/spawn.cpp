// Starting children on POSIX: posix_spawn with explicit stdio wiring for
// tools, and for cores a vfork that sets the parent-death signal before it
// runs the core (through the core guard when there is one). Every descriptor
// we open is close-on-exec, so a child inherits only what it is handed.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/posix/child_process.h"
#include "platform/program_search.h"

extern char** environ;

namespace reda::platform {
namespace posix {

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

}  // namespace posix

namespace {

using posix::Fd;
using posix::is_executable_file;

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

// The core guard: beside this executable, else in the first of the helper
// folders the caller names (where the packages put it) that has it. Nothing
// when none has it; the core is then started directly.
std::optional<Path> core_guard_path(const std::vector<Path>& helper_dirs) {
    constexpr std::string_view kGuard = "reda-core-guard";
    std::vector<Path> dirs;
    if (auto exe = executable_path(); exe && exe->has_parent_path()) dirs.push_back(exe->parent_path());
    dirs.insert(dirs.end(), helper_dirs.begin(), helper_dirs.end());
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
// starts it ends: the caller's thread must live until it has ended the core
// (the supervisor's worker, a measurement's task). vfork, not fork: the child borrows our memory until it execs, so
// starting a core never copies the host's address space (and never holds
// the memory map lock that other threads need to create theirs). Until exec
// the child therefore makes system calls only, with every signal blocked and
// every handler of ours reset, and an exec failure comes back through a
// close-on-exec pipe.
Result<Process> spawn_tied(std::string_view program, const std::vector<std::string>& args, int out_fd, int err_fd,
                           const std::vector<EnvVar>& env, const std::vector<Path>& helper_dirs) {
    auto resolved = find_program(program);
    if (!resolved) return Error{error_text(ENOENT)};
    std::string prog = resolved->string();
    // Through the guard when there is one: it passes on our signals, and it
    // keeps the parent-death signal that the core loses when it carries
    // capabilities (see core_guard/main.cpp).
    const auto guard = core_guard_path(helper_dirs);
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

Result<Process> start_with_log(std::string_view program, const std::vector<std::string>& args, const Path& log,
                               const std::vector<EnvVar>& env, const std::vector<Path>& helper_dirs) {
    Fd opened(::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (opened.get() < 0) return Error{last_error_text()};
    // Above the standard three, so moving it onto stdout always makes a copy
    // (a host started with stdout closed would otherwise get it as fd 1).
    Fd out(::fcntl(opened.get(), F_DUPFD_CLOEXEC, 3));
    if (out.get() < 0) return Error{last_error_text()};
    opened.reset();
    Fd err(::fcntl(out.get(), F_DUPFD_CLOEXEC, 3));
    if (err.get() < 0) return Error{last_error_text()};
    return spawn_tied(program, args, out.get(), err.get(), env, helper_dirs);
}

}  // namespace reda::platform
