// The pulse of the real core: heard while the core idles, lost within five
// seconds once the core is halted (SIGSTOP leaves its process, and any TUN
// device it holds, in place). The core and the pulse run in a network
// namespace of the test's own, with nothing in it but loopback.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>

#include "core/core_pulse.h"
#include "posix/real_core.h"

namespace {

using namespace std::chrono_literals;
using reda::core::CorePulse;
using reda::core::PulseLoss;
using Clock = std::chrono::steady_clock;

// Lines of the core's /traffic stream, read by the test itself until `count`
// have come: the core has been heard idling that long.
int lines_heard(const reda::core::Controller& c, int count) {
    auto stream = reda::core::control_stream(c, "/traffic", 3s, {});
    if (!stream || stream->status() != 200) return 0;
    int lines = 0;
    const auto until = Clock::now() + 3s * count;
    while (lines < count && Clock::now() < until) {
        auto piece = stream->read_piece(3s);
        if (!piece || piece->complete) break;
        for (char ch : piece->bytes) lines += ch == '\n';
    }
    return lines;
}

}  // namespace

TEST(CorePulseRealCore, AHaltedCoreIsToldWithinFiveSeconds) {
    if (!std::filesystem::exists(REDA_REAL_CORE)) GTEST_SKIP() << "no core built at " REDA_REAL_CORE;
    if (::geteuid() != 0) GTEST_SKIP() << "a network namespace of its own needs root";
    const bool ran = reda::test::in_private_network([] {
        reda::test::RealCore core(REDA_REAL_CORE);
        ASSERT_TRUE(core.answering()) << core.trouble;

        std::mutex m;
        std::condition_variable told_cv;
        std::optional<std::pair<PulseLoss, Clock::time_point>> told;
        CorePulse pulse(core.controller, [&](PulseLoss why) {
            std::lock_guard<std::mutex> hold(m);
            told.emplace(why, Clock::now());
            told_cv.notify_all();
        });

        // Four of the core's lines span more than the pulse's silence: a pulse
        // that took the idle core for lost would have told it by then.
        ASSERT_EQ(lines_heard(core.controller, 4), 4);
        const auto halted = Clock::now();
        ASSERT_EQ(::kill(static_cast<pid_t>(core.pid()), SIGSTOP), 0);

        std::unique_lock<std::mutex> hold(m);
        ASSERT_TRUE(told_cv.wait_for(hold, 15s, [&] { return told.has_value(); }));
        EXPECT_EQ(told->first, PulseLoss::silent) << reda::core::loss_name(told->first);
        EXPECT_GT(told->second, halted);
        EXPECT_LE(told->second - halted, 5s);
    });
    ASSERT_TRUE(ran) << "no network namespace could be made";
}
