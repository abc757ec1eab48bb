#include "core/child_slot.h"

#include "core/core_output.h"
#include "core/run_record.h"
#include "core/system_proxy.h"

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

std::int64_t ChildSlot::held_pid() {
    std::lock_guard lock(m_);
    return child_ ? child_->id() : -1;
}

bool ChildSlot::superseded(std::uint64_t ticket) const {
    const auto packed = intent_.load();
    return packed != 0 && (packed >> 2) > ticket + 1;
}

bool ChildSlot::stop_asked_after(std::uint64_t ticket) const {
    const auto packed = intent_.load();
    return superseded(ticket) && static_cast<Intent>(packed & 3) == Intent::stop;
}

void ChildSlot::record_started(const platform::Process& child, platform::Path log, std::uint64_t log_offset,
                               std::optional<OwnCore> own, std::string config) {
    running_config_ = std::move(config);
    std::lock_guard lock(run_m_);
    run_ = CoreRun{RunState::starting, child.id(), std::nullopt, {}, {}, {}};
    watch_ = child.watch();
    run_log_ = std::move(log);
    run_log_offset_ = log_offset;
    own_ = std::move(own);
}

void ChildSlot::record_running(std::string note) {
    std::lock_guard lock(run_m_);
    if (run_.state != RunState::starting) return;
    run_.state = RunState::running;
    run_.note = std::move(note);
}

void ChildSlot::record_failed(std::string error) {
    running_config_.clear();
    std::lock_guard lock(run_m_);
    run_ = CoreRun{RunState::failed, -1, std::nullopt, {}, std::move(error), {}};
    watch_ = platform::ProcessWatch();
    own_.reset();
}

void ChildSlot::record_idle() {
    running_config_.clear();
    std::lock_guard lock(run_m_);
    run_ = CoreRun{};
    watch_ = platform::ProcessWatch();
    own_.reset();
}

bool ChildSlot::held_core_runs() {
    std::lock_guard lock(run_m_);
    return run_.state == RunState::running && !watch_.ended();
}

bool ChildSlot::held_core_alive() {
    std::lock_guard lock(run_m_);
    return (run_.state == RunState::running || run_.state == RunState::starting) && !watch_.ended();
}

std::optional<OwnCore> ChildSlot::running_core() {
    std::lock_guard lock(run_m_);
    if (run_.state != RunState::running) return std::nullopt;
    return own_;
}

CoreRun ChildSlot::current_run() {
    const auto packed = intent_.load();
    if (packed != 0 && (packed >> 2) > served_.load()) {
        CoreRun pending;
        pending.state = static_cast<Intent>(packed & 3) == Intent::start ? RunState::starting : RunState::idle;
        return pending;
    }
    std::lock_guard lock(run_m_);
    if (run_.state == RunState::running || run_.state == RunState::starting) {
        if (auto ended = watch_.ended()) {
            run_.state = RunState::exited;
            run_.ended = *ended;
            run_.last_line = last_log_line(run_log_, run_log_offset_);
            run_.note.clear();
            watch_ = platform::ProcessWatch();
        }
    }
    return run_;
}

void kill_child(ChildSlot& slot, ChildSlot::Child& child) {
    // The record goes first: the watch must be gone before the child is
    // reaped, and a core we end is never one that ended on its own.
    slot.record_idle();
    if (!child) return;
    platform::Process p = std::move(*child);
    child.reset();
    const auto pid = p.id();
    p.end();
    remove_run_record(pid);
}

void shutdown_core(ChildSlot& slot, std::uint64_t ticket) {
    (void)reset_system_proxy();
    slot.serve(ticket, [&](ChildSlot::Child& child) { kill_child(slot, child); });
}

void shutdown_core_for_exit(ChildSlot& slot) {
    const auto ticket = slot.draw_ticket(ChildSlot::Intent::stop);
    (void)reset_system_proxy();
    slot.serve(ticket, [&](ChildSlot::Child& child) {
        kill_child(slot, child);
        slot.close();
    });
}

}  // namespace reda::core
