/*
 * Runs jobs on the held child one at a time, in ticket order, under one mutex. Drawing a ticket
 * and asking about intents touch only atomics, while held_pid waits for a running job. Each drawn
 * ticket has to reach serve, or the later ones wait forever.
 */
#include "core/child_slot.h"

namespace reda::core {

std::uint64_t ChildSlot::draw_ticket(Intent intent) {
    const auto ticket = next_.fetch_add(1);
    // Tickets are drawn on one thread, so the latest intent is the last asked.
    if (intent != Intent::none) intent_.store(((ticket + 1) << 2) | static_cast<std::uint64_t>(intent));
    return ticket;
}

void ChildSlot::serve(std::uint64_t ticket, const std::function<void(Child&)>& job) {
    std::unique_lock lock(m_);
    if (serving_ != ticket) {
        // Registered and erased under the lock, so the job before never notifies a condition that
        // is gone.
        std::condition_variable my_turn;
        waiting_[ticket] = &my_turn;
        my_turn.wait(lock, [&] { return serving_ == ticket; });
        waiting_.erase(ticket);
    }
    job(child_);
    served_.store(ticket + 1);
    ++serving_;
    if (auto next = waiting_.find(serving_); next != waiting_.end()) next->second->notify_one();
}

ChildSlot::Intent ChildSlot::pending_intent() const {
    const auto packed = intent_.load();
    // Ticket 0 drawn for a start packs as (1 << 2) | 1 = 5; 5 >> 2 = 1 stays pending until served_
    // reaches 1.
    if (packed == 0 || (packed >> 2) <= served_.load()) return Intent::none;
    return static_cast<Intent>(packed & 3);
}

bool ChildSlot::superseded(std::uint64_t ticket) const {
    const auto packed = intent_.load();
    return packed != 0 && (packed >> 2) > ticket + 1;
}

bool ChildSlot::stop_asked_after(std::uint64_t ticket) const {
    return superseded(ticket) && static_cast<Intent>(intent_.load() & 3) == Intent::stop;
}

std::int64_t ChildSlot::held_pid() {
    std::lock_guard lock(m_);
    return child_ ? child_->id() : -1;
}

}  // namespace reda::core
