// core_status on both platforms: the first line the core prints for -v, read
// through pipes, with the core's path after it.
#include <gtest/gtest.h>

#include "host/commands/command_table.h"
#include "sandbox.h"
#include "shared/core_calls.h"

using reda::host::HostState;
using reda::host::Json;
using reda::test::kStandInVersionLine;
using reda::test::resolved;
using reda::test::result;
using reda::test::Sandbox;

TEST(CoreStatus, ReportsTheFirstLine) {
    Sandbox box;
    const std::string core = STAND_IN_CORE;
    const std::string version = kStandInVersionLine;
    const struct {
        const char* mode;
        Json expected;
    } cases[] = {
        {"crlf", result(true, false, version + " (" + core + ")")},
        {"empty", result(true, false, "mihomo core ready (" + core + ")")},
        {"fail", result(false, false, version + " (" + core + ")", "core_failed")},
    };
    HostState s;
    for (const auto& c : cases) {
        box.set("STAND_IN_MODE", c.mode);
        EXPECT_EQ(resolved(s, "core_status"), c.expected) << c.mode;
    }
}
