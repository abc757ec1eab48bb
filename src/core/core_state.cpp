/*
 * Runs jobs on the held core one at a time in ticket order, and ends that core on request. Each
 * drawn ticket must be served: serving_ advances only in serve, so a ticket left out would block
 * all later ones.
 */
#include "core/core_state.h"

#include "core/system_proxy.h"

namespace reda::core {

void ChildSlot::serve(std::uint64_t ticket, const std::function<void(Child&)>& job) {
    std::unique_lock lock(m_);
    if (serving_ != ticket) {
        std::condition_variable my_turn;
        waiting_[ticket] = &my_turn;
        my_turn.wait(lock, [&] { return serving_ == ticket; });
        waiting_.erase(ticket);
    }
    job(child_);
    ++serving_;
    if (auto next = waiting_.find(serving_); next != waiting_.end()) next->second->notify_one();
}

std::int64_t ChildSlot::held_pid() {
    std::lock_guard lock(m_);
    return child_ ? child_->id() : -1;
}

void kill_child(ChildSlot::Child& child) {
    if (!child) return;
    platform::Process p = std::move(*child);
    // A moved-from optional still holds a value; without the reset the slot would not read as
    // empty.
    child.reset();
    p.end();
}

void shutdown_core(ChildSlot& slot, std::uint64_t ticket) {
    (void)reset_system_proxy();
    slot.serve(ticket, kill_child);
}

void shutdown_core(CoreState& state) { shutdown_core(*state.slot, state.slot->draw_ticket()); }

}  // namespace reda::core
