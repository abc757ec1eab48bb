// The real system tools and texts: reg.exe switches ProxyEnable to 0, and
// system error texts have the "… (os error N)" form.
#include <gtest/gtest.h>
#include <windows.h>

#include "core/system_proxy.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/run_tool.h"
#include "platform/system.h"
#include "sandbox.h"

using reda::test::Sandbox;

namespace {

const char* kKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// Returns the tool's output, or an "error: " text when nothing was captured, so a failed run shows
// up in the messages of the assertions that search the result.
std::string query_proxy_enable() {
    auto run = reda::platform::run_capture("reg", {"query", kKey, "/v", "ProxyEnable"}, std::chrono::seconds(60));
    if (!run.captured) return "error: " + run.error;
    return run.captured->out;
}

}  // namespace

TEST(SystemProxy, RegWritesProxyEnableZero) {
    Sandbox box;
    // Sets 1 first, so that the 0 read further down must come from reset_system_proxy and not from
    // whatever the registry held before.
    auto on = reda::platform::run_quiet("reg", {"add", kKey, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "1", "/f"},
                                        std::chrono::seconds(60));
    ASSERT_TRUE(on.ok()) << on.error();
    ASSERT_EQ(*on, 0);
    EXPECT_NE(query_proxy_enable().find("0x1"), std::string::npos) << query_proxy_enable();

    ASSERT_TRUE(reda::core::reset_system_proxy().status.ok());
    const std::string after = query_proxy_enable();
    EXPECT_NE(after.find("ProxyEnable"), std::string::npos) << after;
    EXPECT_NE(after.find("REG_DWORD"), std::string::npos) << after;
    EXPECT_NE(after.find("0x0"), std::string::npos) << after;
    ASSERT_TRUE(reda::core::reset_system_proxy().status.ok());  // already 0: written again, still fine
}

TEST(ErrorText, SystemMessageWithoutLineBreakThenTheCode) {
    // These are the codes for a missing file, denied access and a name that already exists. For 5
    // the tail is 13 characters, so in "Denied (os error 5)", 19 long, the last message character
    // is at 19 - 13 - 1 = 5 and must not be a space. The size assertion keeps that index from
    // wrapping below zero.
    for (int code : {2, 5, 183}) {
        const std::string t = reda::platform::error_text(code);
        const std::string tail = " (os error " + std::to_string(code) + ")";
        ASSERT_GT(t.size(), tail.size()) << t;
        EXPECT_EQ(t.substr(t.size() - tail.size()), tail) << t;
        EXPECT_EQ(t.find_first_of("\r\n"), std::string::npos) << t;
        EXPECT_NE(t[t.size() - tail.size() - 1], ' ') << t;
    }
    EXPECT_EQ(reda::platform::access_denied_code(), 5);
}

TEST(RuntimeDir, BelowTheTemporaryDirectory) {
    Sandbox box;
    box.set("TMP", "C:\\reda temp");
    // The space in the directory name has to come through unquoted, and the trailing backslash set
    // further down must not be doubled.
    EXPECT_EQ(reda::test::text(*reda::platform::runtime_dir_path("vavaze-raru")), "C:\\reda temp\\vavaze-raru");
    box.set("TMP", "C:\\reda temp\\");
    EXPECT_EQ(reda::test::text(*reda::platform::runtime_dir_path("vavaze-raru")), "C:\\reda temp\\vavaze-raru");
}

TEST(Environment, ValuesAreUnicodeAndAbsentIsNothing) {
    Sandbox box;
    box.set("REDA_TEST_VALUE", "香港 node");
    EXPECT_EQ(reda::platform::env_var("REDA_TEST_VALUE"), "香港 node");
    // An empty value and an absent one must stay apart, "" against nullopt.
    // GetEnvironmentVariableW returns 0 for both, so its length alone cannot tell them apart.
    box.set("REDA_TEST_VALUE", "");
    EXPECT_EQ(reda::platform::env_var("REDA_TEST_VALUE"), "");
    box.unset("REDA_TEST_VALUE");
    EXPECT_EQ(reda::platform::env_var("REDA_TEST_VALUE"), std::nullopt);
    // A lone surrogate is not valid Unicode: treated as unset.
    const wchar_t lone[] = {L'a', 0xD800, 0};
    ::SetEnvironmentVariableW(L"REDA_TEST_VALUE", lone);
    EXPECT_EQ(reda::platform::env_var("REDA_TEST_VALUE"), std::nullopt);
}
