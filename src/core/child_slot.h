// The one slot that holds the proxy core this host started: the child, the
// lock around it, and the tickets that give start and stop work its turn.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "platform/platform.h"

namespace reda::core {

// Start and stop work runs on detached workers; each draws a ticket on the
// command thread, and the slot serves tickets strictly in drawing order, so
// the core ends up as the last command asked no matter which worker thread
// wakes first.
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
    // The intent of the latest ticket drawn with one that is not yet served;
    // none when every such ticket has been served.
    Intent pending_intent() const;
    // Whether a start or stop drawn after `ticket` will replace what its job
    // would do.
    bool superseded(std::uint64_t ticket) const;
    // Whether the latest of them is a stop.
    bool stop_asked_after(std::uint64_t ticket) const;

    // Once closed (by the exit sequence), no job may start a core again.
    // Both are for jobs, which run with the lock held.
    void close() { closed_ = true; }
    bool closed() const { return closed_; }

    // Process id of the held child; -1 when empty.
    std::int64_t held_pid();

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
};

}  // namespace reda::core
