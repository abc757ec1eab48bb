// Staying connected, decided in one place: from what the host saw of its
// running core (a look, the core's end, its silence) to what it does about
// it. Every repair, whatever broke, counts against one budget, so a network
// that keeps breaking the connection ends in a stated stop rather than a
// connection that flaps and drops every open transfer again and again.
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>

namespace reda::core {

enum class Trouble {
    none,           // the road is open and the core answers
    device_lost,    // the TUN device is gone, down or without its address
    road_broken,    // the core's policy rules or routes are gone
    not_answering,  // the core lives but did not answer a look
    core_ended,     // the core's process ended unasked
};

struct Seen {
    Trouble trouble = Trouble::none;
    std::string reason;  // what broke, in the user's words
    // Since when the trouble is known when it was seen before this look (the
    // core's pulse fell silent then): that counts as the first look.
    std::optional<std::chrono::steady_clock::time_point> since{};
};

// What the policy keeps between two decisions; the supervisor records each
// decision it carries out with `remember`.
struct HealHistory {
    using Clock = std::chrono::steady_clock;
    // When the first of the failed looks in a row not acted on yet came.
    std::optional<Clock::time_point> failing_since;
    std::deque<Clock::time_point> repairs;  // those of the last minute
};

enum class HealAction {
    keep,        // nothing to do
    look_again,  // look once more, a moment after the first failed look, before doing anything
    repair,      // end the core and start it again with the same text
    give_up,     // end the core, remove what it left and say why
};

struct HealDecision {
    HealAction action = HealAction::keep;
    std::string message;                 // repair and give_up: what the user is told
    std::chrono::milliseconds pause{0};  // repair: how long to wait before the new start
    bool operator==(const HealDecision&) const = default;
};

inline constexpr int kRepairsPerMinute = 3;
inline constexpr auto kRepairWindow = std::chrono::seconds(60);
inline constexpr auto kLookAgainAfter = std::chrono::milliseconds(1000);
inline constexpr auto kRepairPause = std::chrono::milliseconds(250);

HealDecision decide(const Seen& seen, const HealHistory& history, HealHistory::Clock::time_point now);

// Updates the history with a decision that was carried out at `now`.
void remember(HealHistory& history, const HealDecision& decision, HealHistory::Clock::time_point now);

}  // namespace reda::core
