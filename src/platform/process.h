// Child processes: the owned Process, starting a core, and other processes
// known by id.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/paths.h"

namespace reda::platform {

// How a child ended: its exit code, or (POSIX) the signal that ended it.
struct ExitStatus {
    bool by_signal = false;
    int code = 0;  // the exit code, or the signal number when by_signal
};

// Looks at a started child without owning, waiting for or reaping it: the
// owner (Process) stays the one place where the child is ended and reaped.
// A watch must be dropped before its child is ended by the owner.
class ProcessWatch {
public:
    struct Impl;
    ProcessWatch();
    explicit ProcessWatch(std::shared_ptr<Impl> impl);
    // How the child ended, once it has; nothing while it runs.
    std::optional<ExitStatus> ended() const;

private:
    std::shared_ptr<Impl> impl_;
};

// An owned child process. Destroying it closes the handles without ending the
// process; end() is the one place where a child is ended.
class Process {
public:
    struct Impl;
    Process();
    explicit Process(std::unique_ptr<Impl> impl);
    Process(Process&&) noexcept;
    Process& operator=(Process&&) noexcept;
    ~Process();

    bool valid() const { return impl_ != nullptr; }
    std::int64_t id() const;
    // Ends the child and waits for it; failures (for instance a child that
    // has already exited) are ignored. Windows terminates with exit code 1
    // and waits a bounded time, asking again, a few times; POSIX sends
    // SIGTERM, waits up to `grace`, then SIGKILL, so a TUN core can take down
    // its routes. A core (started by start_with_log, with SIGINT ignored) is
    // first sent SIGINT, again after 1, 2, 4 … ms (at most 20) for up to half
    // of `grace`: a Go core ignores it until it can shut down cleanly, where
    // SIGTERM would end it at once.
    void end(std::chrono::milliseconds grace = std::chrono::seconds(3));
    // Waits up to `limit` (forever when negative) and returns the exit code
    // once the child has ended; nothing while it still runs. A child ended
    // by a signal reports 128 + the signal number.
    std::optional<int> wait_for(std::chrono::milliseconds limit);
    // A watch on this child for a reader that must not wait for its owner.
    ProcessWatch watch() const;

private:
    friend class EndNotice;
    std::unique_ptr<Impl> impl_;
};

// Tells, once and from a thread of its own, that a child has ended, without
// reaping it: its owner stays the one that ends and reaps it. Dropping the
// notice (before the owner ends the child) stops that thread and joins it.
class EndNotice {
public:
    struct Impl;
    EndNotice();
    // Nothing is told when the system cannot watch the child.
    EndNotice(const Process& child, std::function<void()> ended);
    EndNotice(EndNotice&&) noexcept;
    EndNotice& operator=(EndNotice&&) noexcept;
    ~EndNotice();

private:
    std::unique_ptr<Impl> impl_;
};

// Starts a core: stdout appended to `log` (created if missing, never
// truncated), stderr a duplicate of the same file, stdin inherited, no
// console window. The core is tied to this process, so the system ends it
// when the host dies outright (Linux: the parent-death signal SIGTERM, which
// follows the starting thread, so a core is started only from a thread that
// ends it before it ends itself; Windows: a kill-on-close job).
// `env` sets variables for the child on top of the host's own environment.
struct EnvVar {
    std::string name;
    std::string value;
};
// `helper_dirs` are further folders, after the executable's own, where the
// host's helper programs may lie (Linux: the guard a core runs under).
Result<Process> start_with_log(std::string_view program, const std::vector<std::string>& args, const Path& log,
                               const std::vector<EnvVar>& env = {}, const std::vector<Path>& helper_dirs = {});

// What keeps this user from running a core program, if anything: its file
// may be executable only by the members of one group (as the packages ship
// it), or, when the core is meant to carry network capabilities, it may lack
// them while the user has no administrator rights, so it could not open its
// TUN device. Anything else is left for starting it to report.
struct RunRight {
    enum class Kind { may_run, group_only, no_network_rights } kind = Kind::may_run;
    std::string group;  // group_only: the group whose members may run it
};
RunRight core_run_right(const Path& program, bool needs_file_capabilities);

// This process's id.
std::int64_t current_process_id();
// The start time of a running process as the system reports it (Linux: clock
// ticks since boot; Windows: the creation time), which tells a process apart
// from a later one given the same id. Nothing when no process has the id.
std::optional<std::uint64_t> process_start_time(std::int64_t pid);
// Ends a process that is not our child the way Process::end ends a child,
// provided it is still the process that started at `start_time`. False when
// there was no such process to end.
bool end_process(std::int64_t pid, std::uint64_t start_time);

}  // namespace reda::platform
