// The notice that a child has ended, on Windows: told once for a child that
// ends (or had already ended) while its owner still holds and reaps it, and
// never once the notice is dropped, however long the child runs on.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/process.h"
#include "sandbox.h"

using reda::test::Sandbox;
namespace platform = reda::platform;

namespace {

platform::Process running_child(const Sandbox& box) {
    auto p = platform::start_with_log(STAND_IN_CORE, {"-f", "notice.yaml"}, box.root / "notice.log");
    EXPECT_TRUE(p.ok()) << p.error();
    return std::move(*p);
}

}  // namespace

TEST(EndNoticeWindows, ToldOnceWhenTheChildEndsOrHadEnded) {
    Sandbox box;
    std::atomic<int> told{0};
    platform::Process child = running_child(box);
    platform::EndNotice notice(child, [&] { ++told; });
    EXPECT_FALSE(child.wait_for(std::chrono::milliseconds(0)).has_value());
    EXPECT_EQ(told.load(), 0);
    child.end();
    ASSERT_TRUE(Sandbox::eventually([&] { return told.load() == 1; }));
    // The owner still reaps it: the notice took nothing from it.
    EXPECT_EQ(child.wait_for(std::chrono::milliseconds(0)), 1);

    // Watched only after its end: told at once.
    std::atomic<int> late{0};
    platform::EndNotice after(child, [&] { ++late; });
    ASSERT_TRUE(Sandbox::eventually([&] { return late.load() == 1; }));
    EXPECT_EQ(told.load(), 1);
}

TEST(EndNoticeWindows, DroppedNoticeTellsNothing) {
    Sandbox box;
    std::atomic<int> told{0};
    platform::Process child = running_child(box);
    // Dropped by assignment, as the supervisor drops a core's notice, and by
    // going out of scope after a move.
    platform::EndNotice notice(child, [&] { ++told; });
    notice = platform::EndNotice();
    {
        platform::EndNotice watched(child, [&] { ++told; });
        platform::EndNotice moved = std::move(watched);
    }
    // Dropping joined their threads: nothing can tell the end below.
    child.end();
    EXPECT_EQ(child.wait_for(std::chrono::milliseconds(0)), 1);
    EXPECT_EQ(told.load(), 0);
}
