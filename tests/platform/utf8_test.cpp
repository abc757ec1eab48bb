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
