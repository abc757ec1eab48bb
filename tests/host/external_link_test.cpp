/*
 * Pins the rule for addresses that may be opened outside the page, with one table for whole
 * addresses and two lists for single code points. An accepted address has an exact lower-case
 * scheme, then a word character, then at least one more character that is not a line feed.
 */
#include <gtest/gtest.h>

#include "host/app/external_link.h"

namespace reda::host {
namespace {

TEST(ExternalLink, ThePatternDecidesWhatOpens) {
    struct Case {
        const char* url;
        bool opens;
    };
    const Case cases[] = {
        {"https://portal.didedu.example/register", true},
        {"http://example.org", true},
        {"https://a.b", true},
        {"https://ab", true},
        {"mailto:xy", true},
        {"mailto:x@example.org", true},
        {"tel:12", true},
        {"https://例子.测试/路径", true},  // Unicode letters are word characters
        {"https://é.fr", true},
        {"https://_x", true},     // so is the underscore
        {"https://a\nb", false},  // the last part stops at a line feed
        {"https://ab\n", true},   // only the start is anchored
        {"mailto:x", false},
        {"tel:1", false},
        {"https://", false},
        {"https://a", false},
        {"https:///x", false},
        {"https://-x.org", false},
        {"https:// x", false},
        {"ftp://example.org/file", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"HTTPS://example.org", false},  // schemes compare exactly
        {" https://example.org", false},
        {"", false},
        {"https://\xff\xfe", false},  // not UTF-8
    };
    for (const Case& c : cases) EXPECT_EQ(external_link_allowed(c.url), c.opens) << c.url;
}

TEST(ExternalLink, WordCharactersInTheUnicodeSense) {
    // Digits of other scripts, combining marks and letter-like numerals such as Ⅻ count too, so an
    // ASCII or letters-only test would fail here.
    for (char32_t cp : {U'a', U'Z', U'0', U'_', U'é', U'ж', U'中', U'٣', U'\u0301', U'Ⅻ'})
        EXPECT_TRUE(is_word_char(cp)) << static_cast<unsigned>(cp);
    // The cast prints the code point as a number.
    for (char32_t cp : {U'-', U'.', U' ', U'/', U'@', U'\n', U'€', U'。', U'\u00A0', U'😀'})
        EXPECT_FALSE(is_word_char(cp)) << static_cast<unsigned>(cp);
}

}  // namespace
}  // namespace reda::host
