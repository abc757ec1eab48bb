// Running a tool to its end on POSIX: quietly, or with both outputs read
// through pipes at once under a time limit.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/errors.h"
#include "platform/posix/child_process.h"
#include "platform/run_tool.h"

namespace reda::platform {
namespace {

using Clock = std::chrono::steady_clock;
using posix::Fd;
using posix::Stdio;

}  // namespace

Result<int> run_quiet(std::string_view program, const std::vector<std::string>& args, std::chrono::milliseconds limit) {
    // wait_for takes a negative limit as forever, so a negative one becomes zero: the tool is
    // still started, looked at once, and ended if it is running.
    limit = std::max(limit, std::chrono::milliseconds(0));
    auto child = posix::spawn(program, args, Stdio{}, Stdio{Stdio::null}, Stdio{Stdio::null});
    if (!child) return Error{child.error()};
    if (auto code = child->wait_for(limit)) return *code;
    child->end(std::chrono::milliseconds(0));
    return Error{tool_timed_out_text(program, limit)};
}

CaptureOutcome run_capture(std::string_view program, const std::vector<std::string>& args,
                           std::chrono::milliseconds limit) {
    limit = std::max(limit, std::chrono::milliseconds(0));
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
    auto child =
        posix::spawn(program, args, Stdio{Stdio::null}, Stdio{Stdio::fd, out_w.get()}, Stdio{Stdio::fd, err_w.get()});
    // The child holds its own copies by now. Were ours left open, the reads below would never see
    // end of file and every run would last until the deadline.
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
        // The cast rounds down, so with 0.4 ms left it gives 0 and poll would return at once, over
        // and over; adding 1 makes it sleep.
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
            // Any event counts, not just POLLIN: a closed pipe may report only POLLHUP, and the
            // read then returns 0.
            if (fds[k].fd < 0 || fds[k].revents == 0) continue;
            ssize_t got = ::read(fds[k].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[k]->append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                // poll skips negative descriptors, so the other pipe can be drained alone.
                fds[k].fd = -1;
                --open_count;
            }
        }
    }
    // Closed outputs don't mean the tool has ended, so it gets what remains: with a limit of 500
    // ms and both pipes closed after 200, up to 300 more. Past the deadline the difference is
    // negative, which wait_for would take as forever; zero still collects a tool that has already
    // exited.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto code = p.wait_for(std::max(left, std::chrono::milliseconds(0)));
    if (!code) {
        p.end(std::chrono::milliseconds(0));
        // The output read so far stays in `cap` and is dropped.
        outcome.timed_out = true;
        return outcome;
    }
    cap.exit_code = *code;
    outcome.captured = std::move(cap);
    return outcome;
}

}  // namespace reda::platform
