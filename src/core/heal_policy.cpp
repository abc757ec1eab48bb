#include "core/heal_policy.h"

namespace reda::core {
namespace {

std::size_t recent_repairs(const HealHistory& history, HealHistory::Clock::time_point now) {
    std::size_t n = 0;
    for (const auto& at : history.repairs)
        if (now - at < kRepairWindow) ++n;
    return n;
}

// A question the core did not answer, or rules and routes missing, may be a
// moment's stall or the core renewing its own rules: looked at once more, a
// moment later, before anything is done, so a core that stalls keeps its
// connections. A lost device or a dead process is certain at once.
bool worth_a_second_look(Trouble t) { return t == Trouble::not_answering || t == Trouble::road_broken; }

}  // namespace

HealDecision decide(const Seen& seen, const HealHistory& history, HealHistory::Clock::time_point now) {
    if (seen.trouble == Trouble::none) return {};
    if (worth_a_second_look(seen.trouble)) {
        auto first = history.failing_since;
        if (seen.since && (!first || *seen.since < *first)) first = seen.since;
        // However many looks come meanwhile (every event asks for one), the
        // core has a moment to answer again.
        if (!first || now - *first < kLookAgainAfter) return {.action = HealAction::look_again, .message = {}};
    }
    const std::size_t repairs = recent_repairs(history, now);
    if (repairs >= static_cast<std::size_t>(kRepairsPerMinute))
        return {.action = HealAction::give_up, .message = "连接反复中断，已停止：" + seen.reason};
    // The first repair at once; later ones after a pause that grows.
    return {.action = HealAction::repair,
            .message = "重新连接中：" + seen.reason,
            .pause = kRepairPause * static_cast<int>(repairs)};
}

void remember(HealHistory& history, const HealDecision& decision, HealHistory::Clock::time_point now) {
    while (!history.repairs.empty() && now - history.repairs.front() >= kRepairWindow) history.repairs.pop_front();
    switch (decision.action) {
        case HealAction::keep: history.failing_since.reset(); return;
        case HealAction::look_again:
            if (!history.failing_since) history.failing_since = now;
            return;
        case HealAction::repair:
            history.failing_since.reset();
            history.repairs.push_back(now);
            return;
        case HealAction::give_up:
            history.failing_since.reset();
            history.repairs.clear();
            return;
    }
}

}  // namespace reda::core
