// The portal login: the endpoint, the answers it turns into records, and the
// answers it refuses.
#include "account/portal_login.h"
#include "client_fixture.h"

namespace reda::test {
namespace {

using account::customer_portal_login;

class PortalLoginTest : public ClientTest {};

// One text for every answer that arrived but is not a valid record; the tests compare against it
// whole, so a change of wording shows up here.
const char* const kParseFailure = "登录响应解析失败：error decoding response body";

TEST_F(PortalLoginTest, EndpointDropsEveryTrailingSlashAndKeepsThePath) {
    // Only slashes at the very end are dropped. The base with blanks around it ends in a blank, so
    // nothing is removed and the blanks stay in the result; the empty base yields the bare path,
    // which is refused later, when it is read as a URL.
    const std::pair<const char*, const char*> cases[] = {
        {"https://portal.example", "https://portal.example/api/app/login"},
        {"https://portal.example/", "https://portal.example/api/app/login"},
        {"https://portal.example///", "https://portal.example/api/app/login"},
        {"https://portal.example/base/", "https://portal.example/base/api/app/login"},
        {" https://portal.example ", " https://portal.example /api/app/login"},
        {"", "/api/app/login"},
    };
    for (const auto& [base, endpoint] : cases) EXPECT_EQ(account::login_endpoint(base), endpoint) << base;
}

TEST_F(PortalLoginTest, AWellFormedAnswerBecomesTheRecordWhateverItsOk) {
    struct Case {
        const char* body;
        const char* record;
    };
    // The two rows differ in "ok", and the added "kind" follows it: true gives "ok", false gives
    // "refused". Both are successful calls, because a refusal by the portal is still a readable
    // answer. Blanks or a line break around the object are accepted.
    const Case cases[] = {
        // Extra keys of any kind are dropped; the six come out in order.
        {R"( {"message":"欢迎","extra":{"ok":1,"nested":[null]},"subscription_url":"https://s.example/sub?t=1",
             "url":"https://p.example","account":"alice","id":"42","ok":true,"more":[1,2]} )",
         R"({"ok":true,"id":"42","account":"alice","url":"https://p.example","subscription_url":"https://s.example/sub?t=1","message":"欢迎","kind":"ok"})"},
        {"{\"ok\":false,\"id\":\"\",\"account\":\"bob\",\"url\":\"\",\"subscription_url\":\"\",\"message\":"
         "\"密码错误\"}\r\n",
         R"({"ok":false,"id":"","account":"bob","url":"","subscription_url":"","message":"密码错误","kind":"refused"})"},
    };
    for (const auto& c : cases) {
        // A new server for each row, since the answer is fixed when the server is built.
        http::Server server(http::always(http::answer(200, c.body)));
        auto r = customer_portal_login(server.url(), "alice", "pw");
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(account::to_json(*r).dump(), c.record);
    }
}

TEST_F(PortalLoginTest, MalformedAnswersAreRefusedWithOneText) {
    // The six required members without their braces, so the rows can extend, repeat or wrap them;
    // on its own in braces this would be a valid record.
    const std::string six = R"("ok":true,"id":"1","account":"a","url":"","subscription_url":"","message":"")";
    // Most rows stay close to a valid answer and break one rule. Unknown keys are normally
    // dropped, but the last row shows that bad UTF-8 inside one still spoils the whole answer, and
    // the duplicate row that a second "id" is refused and does not replace the first.
    const std::pair<const char*, std::string> cases[] = {
        {"missing key", R"({"ok":true,"message":"no"})"},
        {"duplicate key", "{" + six + R"(,"id":"2"})"},
        {"id as a number", R"({"ok":true,"id":1,"account":"a","url":"","subscription_url":"","message":""})"},
        {"null value", R"({"ok":true,"id":"1","account":null,"url":"","subscription_url":"","message":""})"},
        {"ok as a string", R"({"ok":"true","id":"1","account":"a","url":"","subscription_url":"","message":""})"},
        {"empty body", ""},
        {"two objects", "{" + six + "}{" + six + "}"},
        {"trailing text", "{" + six + "} ok"},
        {"an array", "[{" + six + "}]"},
        {"key in other case", R"({"OK":true,"id":"1","account":"a","url":"","subscription_url":"","message":""})"},
        {"byte-order mark", "\xEF\xBB\xBF{" + six + "}"},
        {"invalid UTF-8 in a string", "{" + six + ",\"x\":\"\xFF\"}"},
    };
    for (const auto& [what, body] : cases) {
        http::Server server(http::always(http::answer(200, body)));
        auto r = customer_portal_login(server.url(), "a", "pw");
        // The label is printed because the rows share one expected text and a failure would not
        // tell them apart.
        ASSERT_FALSE(r) << what;
        EXPECT_EQ(r.error().text(), kParseFailure) << what;
    }
}

TEST_F(PortalLoginTest, AnswersOutside2xxBecomeARefusalRecordAndAreNotFollowed) {
    // The redirect carries a location, so a client that followed it would send a second request to
    // the same server.
    const std::pair<int, http::Headers> cases[] = {
        {302, {{"location", "/dashboard"}}},
        {401, {}},
        {404, {}},
        {500, {}},
    };
    for (const auto& [status, headers] : cases) {
        // The body claims "ok":true and an id on purpose: outside 2xx it must not influence the
        // record.
        http::Server server(http::always(http::answer(status, R"({"ok":true,"id":"x"})", headers)));
        auto r = customer_portal_login(server.url(), "账户 A", "pw");
        ASSERT_TRUE(r) << status << ": " << r.error().text();
        // The account is the one passed in, since the body is not used, and the status number is
        // spliced into the message; for 302 it ends in "HTTP 302".
        EXPECT_EQ(
            account::to_json(*r).dump(),
            R"({"ok":false,"id":"","account":"账户 A","url":"","subscription_url":"","message":"登录失败：HTTP )" +
                std::to_string(status) + "\",\"kind\":\"refused\"}");
        EXPECT_EQ(server.requests().size(), 1u) << status;
    }
}

TEST_F(PortalLoginTest, TheRequestIsACompactJsonPostToTheEndpoint) {
    http::Server server(http::always(
        http::answer(200, R"({"ok":true,"id":"1","account":"a","url":"","subscription_url":"","message":""})")));
    // Two slashes after "portal" must collapse into the single one of the target below.
    auto r = customer_portal_login(server.url("/portal//"), "用户\"1\\", "p@ss\n密码\x01");
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(server.requests().size(), 1u);
    const auto req = server.requests()[0];
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/portal/api/app/login");
    EXPECT_EQ(req.header("content-type"), "application/json");
    // Account first, standard escapes, non-ASCII as raw UTF-8.
    EXPECT_EQ(req.body, "{\"account\":\"用户\\\"1\\\\\",\"password\":\"p@ss\\n密码\\u0001\"}");
}

// A failed exchange is reported in the client's words; an answer that came
// but could not be read, with the login's prefix before them.
TEST_F(PortalLoginTest, FailuresKeepTheClientsTextAndNameTheirKind) {
    // Announces 500 bytes but sends only 11, so the body ends early.
    http::Server broken_body([](const http::Request&, http::Connection& c) {
        c.send("HTTP/1.1 200 OK\r\ncontent-length: 500\r\n\r\n{\"ok\":true,");
    });
    // Sends 6 of the 50 announced bytes and then holds the connection open, so the client has to
    // give up by itself instead of seeing an end.
    http::Server stalled_body([](const http::Request&, http::Connection& c) {
        c.send("HTTP/1.1 200 OK\r\ncontent-length: 50\r\n\r\n{\"ok\":");
        c.hold();
    });
    int gone_port;
    {
        // Destroyed at the end of the block, so only its port number is left for the refused
        // connection.
        http::Server gone(http::always(""));
        gone_port = gone.port();
    }
    const std::string gone = "http://localhost:" + std::to_string(gone_port);
    // Uses the port of a running server; the failure therefore comes from the scheme and not from
    // a missing listener.
    const std::string ftp = "ftp://localhost:" + std::to_string(broken_body.port());
    struct Case {
        std::string base;
        account::AccountErrorKind kind;
        std::string text;
    };
    // The kind separates the two stages: "exchange" when no answer arrived, "login_answer" once a
    // status line and headers were received. In the second stage the texts still differ: the body
    // cut short is reported as a body error, the stalled one with the same text as malformed JSON.
    const Case cases[] = {
        {"", account::AccountErrorKind::exchange, "builder error"},
        {ftp + "/", account::AccountErrorKind::exchange, "builder error for url (" + ftp + "/api/app/login)"},
        {gone, account::AccountErrorKind::exchange, "error sending request for url (" + gone + "/api/app/login)"},
        {broken_body.url(), account::AccountErrorKind::login_answer,
         "登录响应解析失败：request or response body error"},
        {stalled_body.url(), account::AccountErrorKind::login_answer, kParseFailure},
    };
    for (const auto& c : cases) {
        // This overload takes the client profile as its first argument, which lets the test pass
        // an adapted login profile in place of the default.
        auto r = customer_portal_login(quick(net::login_profile()), c.base, "a", "secret-pw");
        ASSERT_FALSE(r) << c.base;
        EXPECT_EQ(r.error().kind, c.kind) << c.base;
        EXPECT_EQ(r.error().text(), c.text);
        // Checked for every row, so the password stays out of the error text at whichever stage
        // the login fails.
        EXPECT_EQ(r.error().text().find("secret-pw"), std::string::npos);
    }
}

}  // namespace
}  // namespace reda::test
