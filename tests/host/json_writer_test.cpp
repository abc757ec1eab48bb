// The answer writer must give the same bytes as the JSON library's compact
// dump with replacement, whatever the strings hold.
#include <gtest/gtest.h>

#include <random>

#include "host/commands/json_writer.h"

using reda::host::compact_json;
using reda::host::Json;

namespace {

std::string library_dump(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

TEST(JsonText, MatchesTheLibraryDump) {
    const std::string all_controls = [] {
        std::string s;
        for (int c = 0; c < 0x20; ++c) s += static_cast<char>(c);
        return s + "\x7f";
    }();
    const Json cases[] = {
        Json(nullptr),
        Json(true),
        Json(-12),
        Json(18446744073709551615ull),
        Json(0.1),
        Json(1e300),
        Json(""),
        Json(all_controls),
        Json("quote \" and backslash \\ and slash /"),
        Json("香港 01 — ✓ 😀"),
        Json("bad \xff\xfe"
             " bytes \xe9\x99 cut"),
        Json("\xef\xbb\xbf"
             "BOM kept"),
        // escapes on every position of an eight-byte block, and at the very end
        Json("a\"cdefgh\nijklmno\\pqrstuv\twxyz01\x01"),
        Json("abcdefg\""),
        Json::array({1, "two", Json::object({{"k", Json::array()}})}),
        Json::object(),
        Json::object({{"ok", true},
                      {"status", 200},
                      {"profile_title", "Didedu"},
                      {"text", "proxies:\n  - a\r\n"},
                      {"message", "订阅请求完成：HTTP 200"}}),
        Json::object({{"ke\"y\n", "v"}, {"\xff", 1}}),
    };
    for (const Json& v : cases) EXPECT_EQ(compact_json(v), library_dump(v)) << library_dump(v);
}

TEST(JsonText, RandomStringsMatchTheLibraryDump) {
    std::mt19937 rng(7);
    // Mostly plain text, with every kind of byte that needs care mixed in.
    const std::string pieces[] = {"a",    "proxies", " ",    "\n",           "\"",
                                  "\\",   "\t",      "\x1f", "\x7f",         "é",
                                  "节点", "\xc3",    "\x80", "\xed\xa0\x80", "\xf0\x9f\x98\x80",
                                  "\xf8"};
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> length(0, 80);
    for (int round = 0; round < 2000; ++round) {
        std::string s;
        for (int n = length(rng); n > 0; --n) s += pieces[pick(rng)];
        const Json v = Json::object({{"text", s}});
        ASSERT_EQ(compact_json(v), library_dump(v)) << library_dump(v);
    }
}

TEST(JsonText, LargeTextArrivesInPiecesThatJoinToTheWhole) {
    std::string text;
    while (text.size() < 300 * 1024) text += "- {name: \"节点\", server: a.example, port: 443}\n";
    const Json v = Json::object({{"text", text}});
    std::string joined;
    std::size_t pieces = 0;
    reda::host::write_json(v, [&](std::string_view piece) {
        EXPECT_LE(piece.size(), 64u * 1024u);
        joined.append(piece);
        ++pieces;
    });
    EXPECT_GT(pieces, 1u);
    EXPECT_EQ(joined, library_dump(v));

    // Checked a piece at a time: a character across a piece boundary, a
    // fault far in and a sequence cut short at the very end come out as the
    // library has them.
    for (const std::string& late_text :
         {std::string(65535, 'a') + "节点 across", text + "bad \xff byte", text + "tail \xe8\x8a"}) {
        const Json late = Json::object({{"text", late_text}});
        EXPECT_EQ(compact_json(late), library_dump(late));
    }
}
