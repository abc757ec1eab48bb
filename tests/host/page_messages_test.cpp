/*
 * Tests the protocol between the page and the host, from the text the page posts to the text it
 * gets back. parse_call checks the key first and then the shape, and its result is a variant whose
 * alternative tells what to do with the call. The other tests cover the origin check, the opening
 * of outside addresses, the answer text, the script that carries the key into the page, and the
 * drawing of that key.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "host/app/page_messages.h"

namespace reda::host {
namespace {

// Has the form new_bridge_key gives, 32 lower-case hex digits, so the wrong keys below differ from
// it in content, length or type alone.
const std::string key = "00112233445566778899aabbccddeeff";

std::string message(const Json& fields) { return fields.dump(); }

// A wrong key outranks everything else: a well-formed close is dropped just like text that is not
// JSON or not an object. Dropped is kept apart from refused, which needs the right key.
TEST(BridgeProtocol, CallsWithoutTheKeyAreDropped) {
    const std::string texts[] = {
        message({{"call", "invoke"}, {"command", "stop_core"}}),                    // no key
        message({{"key", ""}, {"call", "invoke"}, {"command", "stop_core"}}),       // empty
        message({{"key", "ffeeddccbbaa99887766554433221100"}, {"call", "close"}}),  // another key
        message({{"key", key.substr(0, 31)}, {"call", "close"}}),                   // a prefix
        message({{"key", key + "0"}, {"call", "close"}}),
        message({{"key", 42}, {"call", "close"}}),  // not a text
        "not json",
        "[\"" + key + "\"]",
        "",
    };
    for (const std::string& t : texts) EXPECT_TRUE(std::holds_alternative<DroppedCall>(parse_call(t, key))) << t;
}

TEST(BridgeProtocol, KeyedCallsAreRead) {
    auto invoke = parse_call(
        message({{"key", key}, {"call", "invoke"}, {"command", "start_core"}, {"args", {{"config", "mode: rule"}}}}),
        key);
    ASSERT_TRUE(std::holds_alternative<CommandCall>(invoke));
    EXPECT_EQ(std::get<CommandCall>(invoke).command, "start_core");
    EXPECT_EQ(std::get<CommandCall>(invoke).args, Json({{"config", "mode: rule"}}));

    // No args object: an empty one. Other args arrive as sent, for dispatch to judge.
    auto bare = parse_call(message({{"key", key}, {"call", "invoke"}, {"command", "core_status"}}), key);
    // std::get throws if the variant holds another alternative, so this line also checks the kind
    // of call.
    EXPECT_EQ(std::get<CommandCall>(bare).args, Json::object());
    auto null_args = parse_call(message({{"key", key}, {"call", "invoke"}, {"command", "x"}, {"args", nullptr}}), key);
    EXPECT_TRUE(std::get<CommandCall>(null_args).args.is_null());

    auto open = parse_call(message({{"key", key}, {"call", "openExternal"}, {"url", "https://a.b"}}), key);
    EXPECT_EQ(std::get<OpenExternalCall>(open).url, "https://a.b");

    // The page's spelling and the enum's differ (toggleMaximize, toggle_maximize), so this table
    // fixes the pairing.
    const std::pair<const char*, WindowOp> ops[] = {{"minimize", WindowOp::minimize},
                                                    {"toggleMaximize", WindowOp::toggle_maximize},
                                                    {"close", WindowOp::close},
                                                    {"drag", WindowOp::drag}};
    for (auto [kind, op] : ops) {
        auto call = parse_call(message({{"key", key}, {"call", kind}}), key);
        ASSERT_TRUE(std::holds_alternative<WindowCall>(call)) << kind;
        EXPECT_EQ(std::get<WindowCall>(call).op, op);
    }
}

TEST(BridgeProtocol, KeyedCallsOfUnknownShapeAreRejected) {
    // Each entry carries the right key and a single fault, so the refusal can come only from the
    // shape of the call.
    const Json bad[] = {
        {{"key", key}},
        {{"key", key}, {"call", "reboot"}},
        {{"key", key}, {"call", "invoke"}},
        {{"key", key}, {"call", "invoke"}, {"command", 7}},
        {{"key", key}, {"call", "openExternal"}},
    };
    for (const Json& m : bad) EXPECT_TRUE(std::holds_alternative<RefusedCall>(parse_call(m.dump(), key))) << m;
}

TEST(BridgeProtocol, OnlyThePageOriginMayCall) {
    struct Case {
        const char* uri;
        bool accepted;
    };
    // Scheme and host are compared without regard to case, and path, query and fragment are free.
    // A port, a user name or a longer host makes another origin, and the host's name inside a
    // query counts for nothing.
    const Case cases[] = {
        {"reda://reda.localhost/", true},
        {"reda://reda.localhost/index.html?x=1#top", true},
        {"reda://reda.localhost", true},
        {"REDA://Reda.LocalHost/", true},
        {"reda://reda.localhost.example.org/", false},
        {"reda://reda.localhost:8080/", false},
        {"reda://user@reda.localhost/", false},
        {"reda://evil.example/?reda.localhost", false},
        {"https://reda.localhost/", false},
        {"http://127.0.0.1:47800/", false},
        {"about:blank", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_page_origin(c.uri, "reda", "reda.localhost"), c.accepted) << c.uri;
}

TEST(BridgeProtocol, OpenExternalRefusesBeforeAskingTheSystem) {
    // Counts the opener's calls, so the test can tell a refusal made beforehand from a failure
    // while opening.
    int opened = 0;
    auto opener = [&](std::string_view) -> Status {
        ++opened;
        return ok_status();
    };
    for (const char* url : {"ftp://x.org", "file:///tmp", "https://", "mailto:x"}) {
        Settle s = open_external_call(url, opener);
        EXPECT_FALSE(s.resolved) << url;
    }
    EXPECT_EQ(opened, 0);

    // One character more than the refused mailto:x above, which is just enough to reach the
    // opener.
    Settle ok = open_external_call("mailto:xy", opener);
    EXPECT_TRUE(ok.resolved);
    EXPECT_EQ(opened, 1);

    // An opener's error rejects the call too, with the error's own text after a fixed prefix.
    Settle failed = open_external_call("https://a.b", [](std::string_view) -> Status { return Error{"no browser"}; });
    EXPECT_FALSE(failed.resolved);
    EXPECT_EQ(failed.value, "failed to open: no browser");
}

TEST(BridgeProtocol, AnswersAndScript) {
    EXPECT_EQ(reply_text(Settle::resolve({{"ok", true}})), R"({"resolve":{"ok":true}})");
    EXPECT_EQ(reply_text(Settle::reject("command x not found")), R"({"reject":"command x not found"})");
    // The byte ff is not valid UTF-8 and comes out as U+FFFD, bytes ef bf bd. Error texts may hold
    // such bytes, and the answer must still be valid JSON.
    EXPECT_EQ(reply_text(Settle::reject("bad \xff byte")), "{\"reject\":\"bad \xef\xbf\xbd byte\"}");

    const std::string script = bridge_script(key, "sendToHost");
    // The key lands between quotes in the script, which needs no escaping as long as it is made of
    // hex digits. The post expression is put in parentheses, and neither placeholder may remain.
    EXPECT_NE(script.find("const key = \"" + key + "\";"), std::string::npos);
    EXPECT_NE(script.find("const post = (sendToHost);"), std::string::npos);
    EXPECT_EQ(script.find("@KEY@"), std::string::npos);
    EXPECT_EQ(script.find("@POST@"), std::string::npos);
}

TEST(BridgeProtocol, EachRunDrawsItsOwnKey) {
    std::set<std::string> keys;
    for (int i = 0; i < 20; ++i) {
        std::string k = new_bridge_key();
        EXPECT_EQ(k.size(), 32u);
        EXPECT_EQ(k.find_first_not_of("0123456789abcdef"), std::string::npos);
        // The set swallows duplicates, so 20 entries after 20 draws means that no key came twice.
        keys.insert(k);
    }
    EXPECT_EQ(keys.size(), 20u);
    EXPECT_TRUE(key_matches(key, key));
    // A plain comparison would call two empty texts equal. They must not match, or a host without
    // a key would accept a call with an empty one.
    EXPECT_FALSE(key_matches("", ""));
}

}  // namespace
}  // namespace reda::host
