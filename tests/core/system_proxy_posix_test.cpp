// The desktop's proxy setting on Linux, through the fake gsettings: only a
// manual proxy is switched off, and the whole reset keeps to its limit.
#include <gtest/gtest.h>

#include <chrono>

#include "core/system_proxy.h"
#include "sandbox.h"

using reda::test::Sandbox;

namespace {

const std::string kRead = "gsettings get org.gnome.system.proxy mode";
const std::string kOff = "gsettings set org.gnome.system.proxy mode none";

TEST(SystemProxy, OnlyAManualProxyIsSwitchedOff) {
    struct Case {
        const char* printed;  // what `gsettings get` prints; nullptr: nothing
        const char* exit_code;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"'manual'", "0", {kRead, kOff}},
        {"'auto'", "0", {kRead}},  // an automatic-configuration address keeps working
        {"'none'", "0", {kRead}},
        // A mode that could not be read is switched off all the same.
        {nullptr, "0", {kRead, kOff}},
        {nullptr, "1", {kRead, kOff}},
    };
    for (const auto& c : cases) {
        Sandbox box;
        if (c.printed) box.set("FAKE_TOOL_OUT", c.printed);
        box.set("FAKE_TOOL_EXIT", c.exit_code);
        const auto reset = reda::core::reset_system_proxy();
        EXPECT_EQ(reset.status.ok(), std::string(c.exit_code) == "0") << (c.printed ? c.printed : "(nothing)");
        EXPECT_FALSE(reset.hung);
        EXPECT_EQ(box.events(), c.events) << (c.printed ? c.printed : "(nothing)");
    }
}

TEST(SystemProxy, AHangingReadEndsTheResetWithinItsLimit) {
    Sandbox box;
    box.set("FAKE_TOOL_OUT", "'manual'");
    box.set("FAKE_TOOL_SLEEP_MS", "60000");
    const auto began = std::chrono::steady_clock::now();
    const auto reset = reda::core::reset_system_proxy();
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_FALSE(reset.status.ok());
    EXPECT_TRUE(reset.hung);  // the next reset is not waited for
    EXPECT_LT(took, reda::core::kProxyResetLimit + std::chrono::milliseconds(1000));
    // The reset returned: nothing more can come of it.
    EXPECT_EQ(box.events(), std::vector<std::string>{kRead});
    EXPECT_EQ(Sandbox::own_children(), std::vector<int>{});  // the hanging tool was ended
}

}  // namespace
