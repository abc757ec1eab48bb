// The one policy for every heal, without processes: what each sighting leads
// to, given what was done before it.
#include <gtest/gtest.h>

#include "core/heal_policy.h"

using namespace reda::core;
using namespace std::chrono_literals;
using Clock = HealHistory::Clock;

namespace {

// One row of the table: what a look found, what history came before it, and the decision that must
// follow.
struct Case {
    const char* name;
    Seen seen;
    // How long ago the first failed look in a row came, if one did.
    std::optional<std::chrono::milliseconds> failing_for;
    // Oldest first, so that history_of pushes them in the order in which they would have happened.
    std::vector<std::chrono::seconds> repairs_ago;
    HealDecision expected;
};

// Turns a row's ages into points in time. It must get the same now as decide, or an age set right
// on a limit, such as 1000ms or 60s, would drift past it.
HealHistory history_of(const Case& c, Clock::time_point now) {
    HealHistory h;
    if (c.failing_for) h.failing_since = now - *c.failing_for;
    for (auto ago : c.repairs_ago) h.repairs.push_back(now - ago);
    return h;
}

}  // namespace

TEST(HealPolicy, DecidesFromWhatWasSeenAndTheBudget) {
    const Seen ok{};
    const Seen lost{Trouble::device_lost, "TUN 设备已关闭"};
    const Seen rules{Trouble::road_broken, "路由规则已被移除"};
    const Seen silent{Trouble::not_answering, "内核没有应答"};
    const Seen ended{Trouble::core_ended, "内核已退出（退出码 2）"};
    const auto now = Clock::now();
    // Carries the time the silence began, so one second counts as already waited although the
    // history holds no failed look.
    const Seen silent_since_1s{Trouble::not_answering, "内核没有应答", now - 1s};
    constexpr std::optional<std::chrono::milliseconds> never;
    // Repairs in the last minute set the wait: none gives 0ms, one 250ms, two 500ms, and three end
    // in give_up. With {61s, 60s, 1s} only the last counts, as a repair exactly 60s old is already
    // out, hence 250ms.
    const Case cases[] = {
        {"an open road keeps", ok, never, {}, {}},
        {"an open road after a failed look keeps", ok, 1200ms, {}, {}},
        {"a lost device is repaired at once", lost, never, {}, {HealAction::repair, "重新连接中：TUN 设备已关闭", 0ms}},
        {"a dead core is repaired at once",
         ended,
         never,
         {},
         {HealAction::repair, "重新连接中：内核已退出（退出码 2）", 0ms}},
        {"missing rules are looked at again first", rules, never, {}, {HealAction::look_again, "", 0ms}},
        {"a silent core is looked at again first", silent, never, {}, {HealAction::look_again, "", 0ms}},
        {"a look too soon after the first failed one waits for the next",
         silent,
         300ms,
         {},
         {HealAction::look_again, "", 0ms}},
        {"missing rules a second later are repaired",
         rules,
         1000ms,
         {},
         {HealAction::repair, "重新连接中：路由规则已被移除", 0ms}},
        {"a silent core a second later is replaced",
         silent,
         1500ms,
         {},
         {HealAction::repair, "重新连接中：内核没有应答", 0ms}},
        {"a pulse lost a second ago counts as the first look",
         silent_since_1s,
         never,
         {},
         {HealAction::repair, "重新连接中：内核没有应答", 0ms}},
        {"a second repair waits a little",
         lost,
         never,
         {5s},
         {HealAction::repair, "重新连接中：TUN 设备已关闭", 250ms}},
        {"a third waits longer",
         ended,
         never,
         {20s, 5s},
         {HealAction::repair, "重新连接中：内核已退出（退出码 2）", 500ms}},
        {"the fourth within a minute gives up, whatever broke",
         rules,
         1000ms,
         {50s, 20s, 1s},
         {HealAction::give_up, "连接反复中断，已停止：路由规则已被移除", 0ms}},
        {"repairs older than a minute no longer count",
         lost,
         never,
         {61s, 60s, 1s},
         {HealAction::repair, "重新连接中：TUN 设备已关闭", 250ms}},
        {"an open road is kept even over budget", ok, never, {3s, 2s, 1s}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(decide(c.seen, history_of(c, now), now), c.expected) << c.name;
}

// A device removed again and again: three repairs, then the stop, with the
// second look in between where one is due; the budget starts afresh after
// the stop.
TEST(HealPolicy, RememberedDecisionsSpendTheBudget) {
    HealHistory h;
    // Moved on by hand below, so the test never sleeps.
    auto now = Clock::now();
    std::vector<HealAction> done;
    for (int i = 0; i < 5; ++i) {
        // Even rounds break the road, which takes two looks; odd rounds lose the device, which
        // takes one.
        const Seen seen{i % 2 ? Trouble::device_lost : Trouble::road_broken, "x"};
        for (int look = 0; look < 2; ++look) {
            const auto d = decide(seen, h, now);
            remember(h, d, now);
            done.push_back(d.action);
            // One second is just enough for the second look to lead to a repair.
            now += 1s;
            if (d.action != HealAction::look_again) break;
        }
    }
    using A = HealAction;
    // Repairs fall at 1s, 2s and 4s, so the lost device at 5s gives up. The look_again at 3s shows
    // that a repair also clears the earlier failed look; the repair at 7s, less than a minute
    // after the others, shows that giving up cleared them.
    EXPECT_EQ(done, (std::vector<A>{A::look_again, A::repair, A::repair, A::look_again, A::repair, A::give_up,
                                    A::look_again, A::repair}));
}
