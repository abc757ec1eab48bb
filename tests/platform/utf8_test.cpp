#include <gtest/gtest.h>

#include "platform/utf8.h"

using reda::platform::utf8_lossy;
using reda::platform::utf8_valid;

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidPrefix) {
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"香港", "香港"},
        {"a\xFF"
         "b",
         "a" + fffd + "b"},
        {"\xE9\xA6", fffd},  // truncated 3-byte sequence: one replacement
        {"\xE9\xA6"
         "x",
         fffd + "x"},
        {"\xC0\xAF", fffd + fffd},                        // overlong form: each byte invalid
        {"\xED\xA0\x80", fffd + fffd + fffd},             // surrogate
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},         // 4-byte emoji
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // beyond U+10FFFF
        {"\xEF\xBB\xBF"
         "bom",
         "\xEF\xBB\xBF"
         "bom"},  // a BOM is kept
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
        EXPECT_EQ(utf8_valid(c.in), c.in == c.out) << c.in;
    }
}

// Text checked as it arrives: a sequence cut short by the end of what has
// come so far may still be completed; a malformed one never will.
TEST(Utf8, ValidPrefixTellsCutShortFromMalformed) {
    using reda::platform::utf8_valid_prefix;
    const std::string ascii(40, 'x');  // puts what follows past the first blocks
    const struct {
        std::string in;
        std::size_t length;
        bool malformed;
    } cases[] = {
        {"", 0, false},
        {ascii + "节点", 46, false},
        {ascii + "\xE8\x8A", 40, false},       // cut short
        {ascii + "\xF0\x9F\x98", 40, false},   // cut short, four bytes
        {ascii + "\xE8\x8A" + "x", 40, true},  // broken off
        {ascii + "\xFF", 40, true},            // never a lead
        {ascii + "\xF5", 40, true},            // beyond U+10FFFF, even at the end
        {ascii + "\xE0\x80", 40, true},        // overlong
        {ascii + "\xED\xA0", 40, true},        // surrogate
        {"a\x80" + ascii, 1, true},            // stray continuation byte
    };
    for (const auto& c : cases) {
        const auto got = utf8_valid_prefix(c.in);
        EXPECT_EQ(got.length, c.length) << testing::PrintToString(c.in);
        EXPECT_EQ(got.malformed, c.malformed) << testing::PrintToString(c.in);
    }
}
