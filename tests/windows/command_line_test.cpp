// Arguments reach a child exactly as given: the command line the host builds
// is split back by CommandLineToArgvW into the same texts.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>

#include "platform/run_tool.h"
#include "sandbox.h"

namespace {

// Gives the bytes of s as lowercase hex in brackets, the form in which the child's argument lines
// are compared: "-f" becomes [2d66] and an empty argument []. Tabs, spaces and UTF-8 text stay
// unambiguous this way.
std::string hex_line(const std::string& s) {
    std::string out = "[";
    char b[3];
    // The loop variable must be unsigned: as a signed char the byte e9 would widen to ffffffe9,
    // and the three-byte buffer would cut that to "ff".
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out + "]";
}

// Splits at \n and drops one \r before it, so "a\r\nb" gives "a" and "b". Empty lines are kept, a
// final newline adds no extra line, and a last line without a newline still counts.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string cur;
    for (char c : text) {
        if (c == '\n') {
            if (!cur.empty() && cur.back() == '\r') cur.pop_back();
            lines.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) lines.push_back(cur);
    return lines;
}

}  // namespace

TEST(CommandLine, ArgumentsRoundTripThroughCommandLineToArgvW) {
    const std::vector<std::string> args = {
        "plain",
        "with space",
        "tab\there",
        "",
        "quote\"inside",
        "\"",
        "\"\"",
        "trailing\\",
        "trailing space\\ ",
        "spaced trailing\\",
        "spaced trailing two\\\\",
        "a\\\\\"b",
        "a\\\"b c",
        "\\\\server\\share\\",
        "C:\\Program Files\\core\\",
        "multiple   spaces",
        "香港 节点",
        "-f",
        "--x=\"y z\"",
    };
    auto run = reda::platform::run_capture(PRINT_ARGS, args, std::chrono::seconds(30));
    ASSERT_TRUE(run.captured) << run.error;
    auto lines = split_lines(run.captured->out);
    // One line holds the raw command line, then one follows per argument: 20 lines for the 19
    // arguments. This must be an ASSERT, because the loop below indexes lines by argument.
    ASSERT_EQ(lines.size(), args.size() + 1) << run.captured->out;
    // The program itself always stands in quotes.
    EXPECT_EQ(lines[0].rfind(std::string("\"") + PRINT_ARGS + "\"", 0), 0u) << lines[0];
    for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(lines[i + 1], hex_line(args[i])) << "argument " << i;
    // The child's exit code is its argument count.
    EXPECT_EQ(run.captured->exit_code, static_cast<int>(args.size()));
}

TEST(CommandLine, SimpleArgumentsAreNotQuoted) {
    auto run = reda::platform::run_capture(PRINT_ARGS, {"add", "/v", "ProxyEnable", "a\"b"}, std::chrono::seconds(30));
    ASSERT_TRUE(run.captured) << run.error;
    const std::string raw = split_lines(run.captured->out).at(0);
    // The inner quote gets a backslash, but without a space or tab the argument gets no quotes
    // around it.
    EXPECT_EQ(raw, std::string("\"") + PRINT_ARGS + "\" add /v ProxyEnable a\\\"b");
}

TEST(CommandLine, EachArgumentAlone) {
    // One child per argument, so a fault in one cannot hide behind another.
    for (const char* raw : {"", " ", "\\", "\\\\", "\\\"", "a b\\\\", "\t"}) {
        const std::string arg = raw;
        auto run = reda::platform::run_capture(PRINT_ARGS, {arg}, std::chrono::seconds(30));
        ASSERT_TRUE(run.captured) << run.error;
        auto lines = split_lines(run.captured->out);
        ASSERT_EQ(lines.size(), 2u) << run.captured->out;
        EXPECT_EQ(lines[1], hex_line(arg)) << lines[0];
    }
}
