// The one slot that holds the proxy core this host started, what became of
// the core's current run, and the two operations that end what it holds.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/own_core.h"
#include "platform/platform.h"

namespace reda::core {

enum class RunState { idle, starting, running, exited, failed };

// What became of the core's current run, as far as the host knows it.
struct CoreRun {
    RunState state = RunState::idle;
    std::int64_t pid = -1;                      // running or exited: the core's id
    std::optional<platform::ExitStatus> ended;  // exited: how
    std::string last_line;                      // exited: its last non-empty output line
    std::string error;                          // failed: the system's error text
    std::string note;                           // running: what the user should know though it routes
};

// The running core, guarded by a mutex. Start and stop work runs on detached
// workers; each draws a ticket on the command thread, and the slot serves
// tickets strictly in drawing order, so the core ends up as the last command
// asked no matter which worker thread wakes first.
//
// Beside it the slot keeps the current run's record under a lock of its own
// that is only ever held for a moment, so a reader never waits behind a job
// that is ending a core.
class ChildSlot {
public:
    using Child = std::optional<platform::Process>;
    // What a ticket's job will leave behind, for readers that ask before it
    // is served: a start leaves a core starting, a stop leaves none.
    enum class Intent { none, start, stop };

    // Never blocks: the command thread must not wait for a worker.
    std::uint64_t draw_ticket(Intent intent = Intent::none);
    // Waits until every earlier ticket has been served, then runs `job` on
    // the child with the lock held.
    void serve(std::uint64_t ticket, const std::function<void(Child&)>& job);
    // How many tickets were drawn so far: a reader that sees it change knows
    // a start or stop has been asked for since.
    std::uint64_t tickets_drawn() const { return next_.load(); }
    // Process id of the held child, for tests; -1 when empty.
    std::int64_t held_pid();

    // Once closed (by the exit sequence), no job may start a core again.
    // Both are for jobs, which run with the lock held.
    void close() { closed_ = true; }
    bool closed() const { return closed_; }

    // Whether a start or stop drawn after `ticket` will replace what its job
    // would do: a start that is superseded before it is served is skipped.
    bool superseded(std::uint64_t ticket) const;
    // Whether a stop has been asked for after `ticket` (and no start since).
    bool stop_asked_after(std::uint64_t ticket) const;

    // Run record updates, made by jobs. A core is recorded as starting with
    // what the host told it (its control interface above all) and the page's
    // configuration text it runs with, and as running once it is confirmed.
    void record_started(const platform::Process& child, platform::Path log, std::uint64_t log_offset,
                        std::optional<OwnCore> own = std::nullopt, std::string config = {});
    void record_running(std::string note = {});
    void record_failed(std::string error);
    void record_idle();

    // Whether the held core is confirmed and still runs, for jobs (ignores
    // pending tickets).
    bool held_core_runs();
    // Whether the held core's process still lives, confirmed or not.
    bool held_core_alive();
    // What the host told the running (confirmed) core, for readers; nothing
    // while no confirmed core of ours runs.
    std::optional<OwnCore> running_core();
    // The page's text the running core routes by, for jobs; a job that has
    // steered the core records the text it now follows.
    const std::string& running_config() const { return running_config_; }
    void record_steered(std::string config) { running_config_ = std::move(config); }

    // The current run as a reader sees it now: a ticket drawn but not yet
    // served counts as done, and a running core that has ended since is
    // found out here (with its last output line read from the log).
    CoreRun current_run();

private:
    std::mutex m_;
    // Each waiting worker sleeps on its own condition, so finishing one job
    // wakes exactly the next ticket's owner, however many are queued.
    std::map<std::uint64_t, std::condition_variable*> waiting_;
    std::atomic<std::uint64_t> next_{0};
    std::uint64_t serving_ = 0;
    Child child_;
    bool closed_ = false;

    // Lock-free, so drawing a ticket never waits for a worker: the latest
    // ticket drawn with an intent, as (ticket + 1) << 2 | intent (0: none),
    // and the count of tickets served.
    std::atomic<std::uint64_t> intent_{0};
    std::atomic<std::uint64_t> served_{0};

    std::mutex run_m_;  // held only for a moment
    CoreRun run_;
    platform::ProcessWatch watch_;
    platform::Path run_log_;
    std::uint64_t run_log_offset_ = 0;
    std::optional<OwnCore> own_;  // under run_m_
    std::string running_config_;  // under m_ (jobs only)
};

// Ends and removes the child, if any, and records the run as ended by us.
// Called with the slot's lock held (from a job).
void kill_child(ChildSlot& slot, ChildSlot::Child& child);

// The stop sequence with a ticket drawn earlier: switch the system proxy off
// (outside the lock, result ignored), then end the core in ticket order.
void shutdown_core(ChildSlot& slot, std::uint64_t ticket);
// The exit sequence's form, drawing its ticket now: the same, and the slot
// is closed for good, so a start served after it starts nothing.
void shutdown_core_for_exit(ChildSlot& slot);

}  // namespace reda::core
