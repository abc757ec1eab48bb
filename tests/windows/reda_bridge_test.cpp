// reda-bridge.exe on Windows: no core left behind when the host is ended
// outright (the job object its cores run in ends them).
#include <gtest/gtest.h>

#include "bridge_process.h"
#include "sandbox.h"

using reda::test::BridgeProcess;
using reda::test::Sandbox;

TEST(RedaBridgeWindows, AHostEndedOutrightTakesItsCoreAlong) {
    Sandbox box;
    BridgeProcess bridge(box.root / "out");
    ASSERT_TRUE(bridge.started());
    EXPECT_TRUE(bridge.write(R"({"command":"start_core","args":{"config":"mode: rule"}})"
                             "\n"));
    ASSERT_TRUE(Sandbox::eventually([&] { return box.started_pids().size() == 1; }));
    const int core = box.started_pids()[0];
    // No exit sequence runs: the host is terminated as a crash would end it.
    bridge.kill();
    EXPECT_TRUE(Sandbox::eventually([&] { return !Sandbox::alive(core); })) << core;
}
