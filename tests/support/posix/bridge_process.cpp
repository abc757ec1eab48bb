// reda-bridge as a child process on POSIX: fork and exec, a pipe for its input.
#include "bridge_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace reda::test {

// A pid above zero means a child was forked, and `reaped` that its exit has been collected. After
// that the system may give the pid to another process, so nothing may signal it or wait for it
// again.
struct BridgeProcess::Impl {
    pid_t pid = -1;
    int input = -1;  // the write end of its standard input
    int status = -1;
    bool reaped = false;

    void close_input() {
        // Going back to -1 makes a second close do nothing, so finish, kill and the destructor may
        // follow one another in any order.
        if (input >= 0) ::close(input);
        input = -1;
    }
    // Waits up to `limit` for the child to end; true once it has.
    bool reap(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!reaped && pid > 0) {
            int st = 0;
            // WNOHANG returns at once with 0 while the child runs, which lets the loop keep its
            // own deadline. The deadline is checked after this look, so even a limit of zero looks
            // once.
            pid_t r = ::waitpid(pid, &st, WNOHANG);
            if (r == pid) {
                reaped = true;
                // A child ended by a signal has no exit code and gives -1; one that calls exit(3)
                // gives 3.
                status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
                break;
            }
            if (r < 0 || std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return reaped;
    }
};

BridgeProcess::BridgeProcess(const std::filesystem::path& out) : impl_(std::make_unique<Impl>()) {
    int in[2];
    // Close-on-exec keeps the write end out of the program the child becomes. With a copy of its
    // own open, that program would never see the end of its input. The copies dup2 makes do not
    // carry the flag, so descriptors 0 to 2 survive the exec.
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out_fd, 1);
        ::dup2(out_fd, 2);
        ::execl(REDA_BRIDGE_EXE, REDA_BRIDGE_EXE, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    if (out_fd >= 0) ::close(out_fd);
    impl_->pid = pid;
    impl_->input = in[1];
    if (pid < 0) impl_->close_input();
}

BridgeProcess::~BridgeProcess() {
    // Closing the input first gives the child an end of file to finish on; the signal comes only
    // after 60 seconds without an exit.
    impl_->close_input();
    if (impl_->pid > 0 && !impl_->reap(std::chrono::seconds(60))) {
        ::kill(impl_->pid, SIGKILL);
        // A killed child stays a zombie until it is waited for.
        impl_->reap(std::chrono::seconds(10));
    }
}

bool BridgeProcess::started() const { return impl_->pid > 0; }

// A partial write counts as failure, and so does any write after the input was closed.
bool BridgeProcess::write(const std::string& text) {
    return impl_->input >= 0 && ::write(impl_->input, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Returns the same status when called again. 127 can mean that the exec failed; -1 means no child,
// a signal or a time-out.
int BridgeProcess::finish() {
    impl_->close_input();
    return impl_->reap(std::chrono::seconds(60)) ? impl_->status : -1;
}

void BridgeProcess::kill() {
    if (impl_->pid > 0 && !impl_->reaped) ::kill(impl_->pid, SIGKILL);
    impl_->reap(std::chrono::seconds(10));
    // Closed only after the signal, so the child cannot see the end of its input and leave in an
    // orderly way first.
    impl_->close_input();
}

}  // namespace reda::test
