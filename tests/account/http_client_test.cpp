// The client profile as seen from the wire and the URL rules of the client.
#include "net/client_errors.h"
#include "account/portal_login.h"
#include "net/request_url.h"
#include "account/subscription_fetch.h"
#include "account_fixture.h"

namespace reda::test {
namespace {

using account::customer_portal_login;
using account::fetch_subscription;

class HttpClientTest : public AccountTest {};

TEST_F(HttpClientTest, LoginRequestCarriesTheProfileHeadersAndTheRawBody) {
    http::Server server(http::always(
        http::answer(200, R"({"ok":true,"id":"1","account":"a","url":"","subscription_url":"","message":""})")));
    // The base ends in two slashes, and the credentials hold a quote, a backslash, a line break
    // and a control character, so both the joining of the path and the JSON escaping are
    // exercised.
    auto r = customer_portal_login(server.url("/portal//"), "用户\"1\\", "p@ss\n密码\x01");
    ASSERT_TRUE(r) << r.error();

    ASSERT_EQ(server.requests().size(), 1u);
    // Copied out of the server's list, so the checks below work on one fixed request.
    const auto req = server.requests()[0];
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/portal/api/app/login");
    EXPECT_EQ(req.version, "HTTP/1.1");
    EXPECT_EQ(req.header("user-agent"), "Vavaze-Raru/0.1.6 (Windows)");
    EXPECT_EQ(req.header("accept"), "*/*");
    EXPECT_EQ(req.header("content-type"), "application/json");
    // A header that was not sent reads as false, so these five lines pin down what the client must
    // leave out.
    EXPECT_FALSE(req.header("accept-encoding"));
    EXPECT_FALSE(req.header("cookie"));
    EXPECT_FALSE(req.header("authorization"));
    EXPECT_FALSE(req.header("expect"));
    // Compact, account first, standard escapes, non-ASCII as raw UTF-8.
    const std::string body = "{\"account\":\"用户\\\"1\\\\\",\"password\":\"p@ss\\n密码\\u0001\"}";
    EXPECT_EQ(req.body, body);
    // The length counts UTF-8 bytes, not characters: each Chinese character in the body adds
    // three.
    EXPECT_EQ(req.header("content-length"), std::to_string(body.size()));
}

TEST_F(HttpClientTest, DownloadRequestIsAPlainGetWithTheProfileHeaders) {
    // Every answer tries to set a cookie; the second request below shows whether the client kept
    // it.
    http::Server server(http::always(http::answer(200, "x", {{"set-cookie", "k=v"}})));
    ASSERT_TRUE(fetch_subscription(server.url("/sub?token=abc")));
    ASSERT_TRUE(fetch_subscription(server.url("/sub?token=abc")));  // no cookie comes back

    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    for (const auto& req : reqs) {
        EXPECT_EQ(req.method, "GET");
        EXPECT_EQ(req.target, "/sub?token=abc");
        EXPECT_EQ(req.header("user-agent"), "Vavaze-Raru/0.1.6 (Windows)");
        EXPECT_EQ(req.header("accept"), "*/*");
        EXPECT_FALSE(req.header("accept-encoding"));
        EXPECT_FALSE(req.header("content-type"));
        EXPECT_FALSE(req.header("cookie"));
        EXPECT_EQ(req.body, "");
    }
}

TEST_F(HttpClientTest, UrlsAreReadAndWrittenLikeAUrlParser) {
    struct Case {
        const char* text;
        const char* result;  // the normalised URL, or the error text
        bool ok;
    };
    // Accepted rows show the normalisation: the scheme and host go to lower case, the default port
    // 80 disappears, "a/.." cancels out, outer blanks are trimmed and an inner one becomes %20.
    // Refused rows show two error forms: text that parses as a URL with another scheme is quoted
    // in the error, while text without a usable scheme or host gives the bare "builder error".
    const Case cases[] = {
        {"HTTP://LocalHost:80/a/../b", "http://localhost/b", true},
        {"https://example.com", "https://example.com/", true},
        {"https://example.com:8443/x?q=1#frag", "https://example.com:8443/x?q=1#frag", true},
        {"  http://example.com/a b\t", "http://example.com/a%20b", true},
        {"http://example.com/订阅", "http://example.com/%E8%AE%A2%E9%98%85", true},
        {"http://[::1]:8080/x", "http://[::1]:8080/x", true},
        {"ftp://example.com/x", "builder error for url (ftp://example.com/x)", false},
        {"file:///etc/passwd", "builder error for url (file:///etc/passwd)", false},
        {"mailto:someone@example.com", "builder error for url (mailto:someone@example.com)", false},
        {"", "builder error", false},
        {"/api/app/login", "builder error", false},
        {"not a url", "builder error", false},
        {"http://", "builder error", false},
    };
    for (const auto& c : cases) {
        auto u = net::parse_request_url(c.text);
        // Must be an ASSERT: the next line reads either the URL or the error depending on c.ok,
        // and the wrong one may not be there.
        ASSERT_EQ(u.ok(), c.ok) << c.text;
        EXPECT_EQ(c.ok ? u->text : u.error(), c.result) << c.text;
    }
}

TEST_F(HttpClientTest, UnusableUrlsFailWithBuilderErrorBeforeAnyConnection) {
    http::Server server(http::always(http::answer(200)));
    // Points at the port of a live server, so a client that ignored the scheme and connected
    // anyway would be counted at the end.
    const std::string ftp_base = "ftp://localhost:" + std::to_string(server.port());

    // An empty base leaves only "/api/app/login", a path without scheme or host, so there is no
    // URL to name in the error.
    auto empty = customer_portal_login("", "a", "secret-pw");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "builder error");

    // The error names the complete endpoint, not the base that was passed in: the path is appended
    // before the URL is checked.
    auto ftp_login = customer_portal_login(ftp_base + "/", "a", "secret-pw");
    ASSERT_FALSE(ftp_login);
    EXPECT_EQ(ftp_login.error(), "builder error for url (" + ftp_base + "/api/app/login)");

    auto ftp_fetch = fetch_subscription(ftp_base + "/sub");
    ASSERT_FALSE(ftp_fetch);
    EXPECT_EQ(ftp_fetch.error(), "builder error for url (" + ftp_base + "/sub)");

    auto not_url = fetch_subscription("subscription please");
    ASSERT_FALSE(not_url);
    EXPECT_EQ(not_url.error(), "builder error");
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(HttpClientTest, ConnectionRefusedIsASendErrorNamingTheUrl) {
    int port;
    {
        // The server lives only inside this block, which yields a port number that was in use a
        // moment ago and has no listener when the login runs.
        http::Server gone(http::always(""));
        port = gone.port();
    }
    const std::string base = "http://localhost:" + std::to_string(port);
    auto r = customer_portal_login(base, "a", "secret-pw");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "error sending request for url (" + base + "/api/app/login)");
    // Error texts may be shown or logged, so the password must not appear in them.
    EXPECT_EQ(r.error().find("secret-pw"), std::string::npos);
}

TEST_F(HttpClientTest, NoContentCodingIsUndone) {
    // The explicit length of 10 is needed because the bytes contain zeros, at which a plain C
    // string would end.
    const std::string gzip_bytes("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    http::Server server(http::always(http::answer(200, gzip_bytes, {{"content-encoding", "gzip"}})));
    auto r = fetch_subscription(server.url("/sub"));
    ASSERT_TRUE(r) << r.error();
    // Byte for byte, invalid UTF-8 replaced: the gzip magic is not inflated.
    EXPECT_EQ(r->text, "\x1f\xEF\xBF\xBD\x08" + std::string(6, '\0') + "\x03");
}

}  // namespace
}  // namespace reda::test
