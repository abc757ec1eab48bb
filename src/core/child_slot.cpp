#include "core/child_slot.h"

#include "core/run_record.h"
#include "core/system_proxy.h"
#include "platform/utf8.h"

namespace reda::core {
namespace {

// How much of the log's end is read to find a run's last line: enough for
// any real message, and a bound for a core that writes one endless line.
constexpr std::size_t kLogTailBytes = 64 * 1024;

bool is_blank_line(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

}  // namespace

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

void ChildSlot::record_started(const platform::Process& child, platform::Path log, std::uint64_t log_offset,
                               std::optional<Controller> controller, std::string config) {
    running_config_ = std::move(config);
    std::lock_guard lock(run_m_);
    run_ = CoreRun{RunState::running, child.id(), std::nullopt, {}, {}};
    watch_ = child.watch();
    run_log_ = std::move(log);
    run_log_offset_ = log_offset;
    controller_ = std::move(controller);
}

void ChildSlot::record_failed(std::string error) {
    running_config_.clear();
    std::lock_guard lock(run_m_);
    run_ = CoreRun{RunState::failed, -1, std::nullopt, {}, std::move(error)};
    watch_ = platform::ProcessWatch();
    controller_.reset();
}

void ChildSlot::record_idle() {
    running_config_.clear();
    std::lock_guard lock(run_m_);
    run_ = CoreRun{};
    watch_ = platform::ProcessWatch();
    controller_.reset();
}

bool ChildSlot::held_core_runs() {
    std::lock_guard lock(run_m_);
    return run_.state == RunState::running && !watch_.ended();
}

std::optional<Controller> ChildSlot::running_controller() {
    std::lock_guard lock(run_m_);
    if (run_.state != RunState::running) return std::nullopt;
    return controller_;
}

CoreRun ChildSlot::current_run() {
    const auto packed = intent_.load();
    if (packed != 0 && (packed >> 2) > served_.load()) {
        CoreRun pending;
        pending.state = static_cast<Intent>(packed & 3) == Intent::start ? RunState::starting : RunState::idle;
        return pending;
    }
    std::lock_guard lock(run_m_);
    if (run_.state == RunState::running) {
        if (auto ended = watch_.ended()) {
            run_.state = RunState::exited;
            run_.ended = *ended;
            auto tail = platform::read_file_tail(run_log_, run_log_offset_, kLogTailBytes);
            run_.last_line = tail ? last_output_line(*tail) : std::string();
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
    p.end();
    remove_run_record();
}

void shutdown_core(ChildSlot& slot, std::uint64_t ticket) {
    (void)reset_system_proxy();
    slot.serve(ticket, [&](ChildSlot::Child& child) { kill_child(slot, child); });
}

void shutdown_core(CoreState& state) {
    ChildSlot& slot = *state.slot;
    const auto ticket = slot.draw_ticket(ChildSlot::Intent::stop);
    (void)reset_system_proxy();
    slot.serve(ticket, [&](ChildSlot::Child& child) {
        kill_child(slot, child);
        slot.close();
    });
}

// The core logs `time="…" level=… msg="…"`: the message is what the user
// should read. Other lines are taken whole.
std::string core_log_message(std::string_view line) {
    if (line.substr(0, 6) != "time=\"") return std::string(line);
    const auto at = line.find(" msg=\"");
    if (at == std::string_view::npos) return std::string(line);
    std::string msg;
    for (std::size_t i = at + 6; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') return msg;
        if (c == '\\' && i + 1 < line.size()) {
            const char n = line[++i];
            msg += n == 'n' ? ' ' : n == 't' ? ' ' : n;
            continue;
        }
        msg += c;
    }
    return std::string(line);  // no closing quote: not the core's log form after all
}

std::string last_output_line(std::string_view output, std::size_t limit) {
    std::string_view line;
    while (!output.empty()) {
        auto lf = output.rfind('\n');
        std::string_view candidate = lf == std::string_view::npos ? output : output.substr(lf + 1);
        if (!is_blank_line(candidate)) {
            line = candidate;
            break;
        }
        output = lf == std::string_view::npos ? std::string_view() : output.substr(0, lf);
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    // Cut before decoding would be wrong for a line that is all invalid
    // bytes (each grows to three); decode a bounded prefix, then cut at a
    // character boundary.
    const std::string message = core_log_message(line);
    std::string text = platform::utf8_lossy(std::string_view(message).substr(0, limit));
    if (text.size() > limit) {
        std::size_t cut = limit;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text.resize(cut);
    }
    return text;
}

}  // namespace reda::core
