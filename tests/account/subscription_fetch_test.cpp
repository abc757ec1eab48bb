// The subscription download: title, body text, status and redirects.
#include "account/subscription_fetch.h"
#include "client_fixture.h"

namespace reda::test {
namespace {

using account::fetch_subscription;

class SubscriptionFetchTest : public ClientTest {};

// The title is taken or refused whole: one byte outside tab and printable ASCII, such as the DEL
// in "a\x7f", gives the default rather than a shortened title. The header name matches in any
// letter case, the first of several headers wins, and the base64 form is passed on undecoded.
TEST_F(SubscriptionFetchTest, ProfileTitleIsThePrintableHeaderOrTheDefault) {
    struct Case {
        const char* what;
        http::Headers headers;
        const char* title;
    };
    const Case cases[] = {
        {"absent", {}, "Didedu"},
        {"printable ASCII with a tab", {{"Profile-Title", "Plan\tA ~!"}}, "Plan\tA ~!"},
        {"encoded text, unchanged", {{"profile-title", "base64:5oiR55qE6K6i6ZiF"}}, "base64:5oiR55qE6K6i6ZiF"},
        {"UTF-8 Chinese", {{"profile-title", "我的订阅"}}, "Didedu"},
        {"first of several", {{"profile-title", "first"}, {"PROFILE-TITLE", "second"}}, "first"},
        {"a DEL byte", {{"profile-title", "a\x7f"}}, "Didedu"},
    };
    for (const auto& c : cases) {
        http::Server server(http::always(http::answer(200, "body", c.headers)));
        auto r = fetch_subscription(server.url("/sub"));
        // GoogleTest evaluates the streamed operands only when the check fails, so error() is not
        // called here on a result that holds a value.
        ASSERT_TRUE(r) << c.what << ": " << r.error().text();
        EXPECT_EQ(r->profile_title, c.title) << c.what;
    }
}

TEST_F(SubscriptionFetchTest, AnyStatusIsARecordWithTheBodyAsText) {
    struct Case {
        int status;
        std::string body;
        http::Headers headers;
        std::string text;
    };
    // Checked as it arrives: long enough for characters to fall across the
    // pieces the body comes in, and for a fault to come late.
    std::string big;
    while (big.size() < 300 * 1024) big += "ss://node#香港节点\n";
    // The repeated line is 23 bytes, so big grows to 13357 lines or 307211 bytes, and the ends of
    // pieces can fall anywhere within a character. Bad bytes become U+FFFD: a lone \xFF gives one,
    // and the cut-off sequence \xE4\xBD also gives one, not two. The body is read as UTF-8 even
    // when the header names another charset. The literals are split after \xFF and \xBD because a
    // following b or c would be taken as a further hex digit.
    const Case cases[] = {
        {200, "", {}, ""},
        {200, big, {}, big},
        {200, big + "\xFF" + big, {}, big + "\xEF\xBF\xBD" + big},
        {200, "ss://node#香港\n", {{"content-type", "text/plain; charset=iso-8859-1"}}, "ss://node#香港\n"},
        {200, "\xEF\xBB\xBFvmess://a", {}, "\xEF\xBB\xBFvmess://a"},  // the byte-order mark stays
        {200,
         "a\xFF"
         "b\xE4\xBD"
         "c",
         {},
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"
         "c"},
        {404, "<h1>no such plan</h1>", {}, "<h1>no such plan</h1>"},
        {503, "busy", {}, "busy"},
    };
    for (const auto& c : cases) {
        http::Server server(http::always(http::answer(c.status, c.body, c.headers)));
        auto r = fetch_subscription(server.url("/sub"));
        ASSERT_TRUE(r) << c.status << ": " << r.error().text();
        // A fetch that worked and a status that means success are separate things: a 404 still
        // gives a result with its text, but ok is false and kind is http_status.
        const bool ok = c.status >= 200 && c.status <= 299;
        // ordered_json keeps insertion order where plain nlohmann::json would sort the keys, so
        // the comparison of dumps can pin the order.
        nlohmann::ordered_json expected = {{"ok", ok},
                                           {"status", c.status},
                                           {"profile_title", "Didedu"},
                                           {"text", c.text},
                                           {"message", "订阅请求完成：HTTP " + std::to_string(c.status)},
                                           {"kind", ok ? "ok" : "http_status"}};
        EXPECT_EQ(account::to_json(*r), expected);
        EXPECT_EQ(account::to_json(*r).dump(), expected.dump());  // keys in this order
    }
}

// /r/N redirects to /r/N+1 until N reaches `last`, which answers 200.
http::Handler chain(int last, const char* status = "302 Found") {
    return [last, status](const http::Request& req, http::Connection& c) {
        // Dropping the three characters of "/r/" turns "/r/10" into 10; std::stoi throws if no
        // number follows.
        const int n = std::stoi(req.target.substr(3));
        if (n < last)
            c.send(std::string("HTTP/1.1 ") + status + "\r\nlocation: /r/" + std::to_string(n + 1) +
                   "\r\ncontent-length: 0\r\n\r\n");
        else
            c.send(http::answer(200, "end of chain " + std::to_string(n), {{"profile-title", "final"}}));
    };
}

TEST_F(SubscriptionFetchTest, TenRedirectsAreFollowedAndAnEleventhFails) {
    {
        http::Server server(chain(10, "301 Moved Permanently"));
        auto r = fetch_subscription(server.url("/r/0"));
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->text, "end of chain 10");
        EXPECT_EQ(r->profile_title, "final");
        // Ten redirects take eleven requests, /r/0 to /r/10.
        EXPECT_EQ(server.requests().size(), 11u);
    }
    {
        http::Server server(chain(11));
        auto r = fetch_subscription(server.url("/r/0"));
        ASSERT_FALSE(r);
        // The error names the address that sent the redirect over the limit, not the /r/11 it
        // pointed to. That one is never requested, so the server again sees eleven requests.
        EXPECT_EQ(r.error().text(), "error following redirect for url (" + server.url("/r/10") + ")");
        EXPECT_EQ(server.requests().size(), 11u);
    }
}

TEST_F(SubscriptionFetchTest, RedirectTargetsAreResolvedAndLimitedToHttp) {
    http::Server target(http::always(http::answer(200, "moved here")));
    // The handler holds target by reference, so target is declared first and outlives this server.
    http::Server server([&](const http::Request& req, http::Connection& c) {
        if (req.target == "/elsewhere")
            c.send(http::answer(302, "", {{"location", target.url("/landing")}}));
        else if (req.target == "/relative")
            c.send(http::answer(307, "", {{"location", "../elsewhere"}}));
        else if (req.target == "/ftp")
            c.send(http::answer(302, "", {{"location", "ftp://localhost/file"}}));
        else if (req.target == "/no-location")
            c.send(http::answer(302, "stay"));
        else
            c.send(http::answer(404));
    });
    // This takes two redirects: "../elsewhere" cannot climb above the root and becomes /elsewhere,
    // whose absolute location then leads to the other server.
    auto moved = fetch_subscription(server.url("/relative"));
    ASSERT_TRUE(moved) << moved.error().text();
    EXPECT_EQ(moved->text, "moved here");
    EXPECT_EQ(target.requests().at(0).target, "/landing");

    auto ftp = fetch_subscription(server.url("/ftp"));
    ASSERT_FALSE(ftp);
    // Here the error names the refused target, unlike the redirect limit, which names the sender.
    EXPECT_EQ(ftp.error().text(), "builder error for url (ftp://localhost/file)");

    // Without a location there is nothing to follow, so the 302 comes back as a final answer with
    // its own body.
    auto stay = fetch_subscription(server.url("/no-location"));
    ASSERT_TRUE(stay) << stay.error().text();
    EXPECT_EQ(stay->status, 302);
    EXPECT_EQ(stay->text, "stay");
}

TEST_F(SubscriptionFetchTest, AConnectionLostInTheBodyFails) {
    http::Server server([](const http::Request&, http::Connection& c) {
        // The head promises 100000 bytes and only 12 follow. The result is an error without the
        // partial text, so a cut-off subscription cannot pass for a complete one.
        c.send("HTTP/1.1 200 OK\r\ncontent-length: 100000\r\n\r\nss://partial");
    });
    auto r = fetch_subscription(server.url("/sub"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "request or response body error");
}

}  // namespace
}  // namespace reda::test
