// The one slot that holds the proxy core this host started, and the two
// operations that end what it holds.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/platform.h"

namespace reda::core {

// The running core, guarded by a mutex. Start and stop work runs on detached
// workers; each draws a ticket on the command thread, and the slot serves
// tickets strictly in drawing order, so the core ends up as the last command
// asked no matter which worker thread wakes first.
class ChildSlot {
public:
    using Child = std::optional<platform::Process>;

    // Never blocks: the command thread must not wait for a worker.
    std::uint64_t draw_ticket() { return next_.fetch_add(1); }
    // Waits until every earlier ticket has been served, then runs `job` on
    // the child with the lock held.
    void serve(std::uint64_t ticket, const std::function<void(Child&)>& job);
    // Process id of the held child, for tests; -1 when empty.
    std::int64_t held_pid();

private:
    std::mutex m_;
    // Each waiting worker sleeps on its own condition, so finishing one job
    // wakes exactly the next ticket's owner, however many are queued.
    std::map<std::uint64_t, std::condition_variable*> waiting_;
    std::atomic<std::uint64_t> next_{0};
    std::uint64_t serving_ = 0;
    Child child_;
};

struct CoreState {
    std::shared_ptr<ChildSlot> slot = std::make_shared<ChildSlot>();
};

// Ends and removes the child, if any. Called with the slot's lock held.
void kill_child(ChildSlot::Child& child);

// The stop sequence with a ticket drawn earlier: switch the system proxy off
// (outside the lock, result ignored), then end the core in ticket order.
void shutdown_core(ChildSlot& slot, std::uint64_t ticket);
// The same, drawing its ticket now (exit handler, on the command thread).
void shutdown_core(CoreState& state);

}  // namespace reda::core
