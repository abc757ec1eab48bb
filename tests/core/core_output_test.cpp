// The readers of the core's output: the first line of a version probe and
// the last line of a run's log, as the page shows them.
#include <gtest/gtest.h>

#include <string>

#include "core/core_output.h"

TEST(CoreOutput, FirstLine) {
    const struct {
        std::string out, line;
    } cases[] = {
        {"", "mihomo core ready"},
        {"v1\r\nmore", "v1"},
        {"v1\nmore", "v1"},
        {"v1", "v1"},
        {"\n", ""},
        {"a\r\r\n", "a\r"},
        {"bad\xff\n", "bad\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(reda::core::first_output_line(c.out), c.line) << c.out;
}

TEST(CoreOutput, LastLine) {
    const struct {
        std::string out, line;
    } cases[] = {
        {"", ""},
        {"one\ntwo\n", "two"},
        {"one\ntwo", "two"},
        {"one\r\n \r\n\n", "one"},
        {"\xe4\xbd\xa0\xe5\xa5\xbd\n", "你好"},
        {"a\xc3", "a\uFFFD"},
        // The core's own log form: only the message, unescaped.
        {"time=\"2026-12-16T18:36:25Z\" level=fatal msg=\"Parse config error: proxy 1: \\\"x\\\" has unset fields\"\n",
         "Parse config error: proxy 1: \"x\" has unset fields"},
        {"time=\"t\" level=error msg=\"unterminated\n", "time=\"t\" level=error msg=\"unterminated"},
    };
    for (const auto& c : cases) EXPECT_EQ(reda::core::last_output_line(c.out), c.line) << c.out;
    // Cut at a character boundary, never past the limit.
    std::string wide;
    for (int i = 0; i < 200; ++i) wide += "你";
    auto cut = reda::core::last_output_line(wide);
    EXPECT_EQ(cut.size(), 300u);
    EXPECT_EQ(reda::core::last_output_line(std::string(1000, '\xff')).size(), 300u);
}
