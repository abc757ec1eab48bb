// The client profile as seen from the wire, the URL rules, the answer's
// status and headers, and how failures are reported.
#include "net/request_url.h"
#include "net_fixture.h"

namespace reda::test {
namespace {

using net::ClientErrorKind;

// Runs the HTTP client against small local servers that record what they receive and answer with
// scripted bytes, so both directions are checked at the level of the wire. Most tests go through
// get() or post(), which build a client, send, and read the whole body as text. Those that need
// the headers or a body in pieces build the client themselves and keep the answer. The URL table
// alone needs no server. ASSERT guards a result before it is dereferenced, and EXPECT lets the
// remaining checks run.
class HttpClientTest : public ClientTest {};

TEST_F(HttpClientTest, APostCarriesTheProfileHeadersAndTheBodyAsGiven) {
    http::Server server(http::always(http::answer(200, "{}")));
    const std::string body = "{\"account\":\"用户\",\"password\":\"p\\n\"}";
    auto r = post(server.url("/portal/api/app/login"), body);
    ASSERT_TRUE(r) << r.error().text();

    ASSERT_EQ(server.requests().size(), 1u);
    const auto req = server.requests()[0];
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/portal/api/app/login");
    EXPECT_EQ(req.version, "HTTP/1.1");
    EXPECT_EQ(req.header("user-agent"), "Vavaze-Raru/0.1.6 (Windows)");
    EXPECT_EQ(req.header("accept"), "*/*");
    EXPECT_EQ(req.header("content-type"), "application/json");
    EXPECT_FALSE(req.header("accept-encoding"));
    EXPECT_FALSE(req.header("cookie"));
    EXPECT_FALSE(req.header("authorization"));
    EXPECT_FALSE(req.header("expect"));
    EXPECT_EQ(req.body, body);
    // The length counts bytes, not characters: this body has 33 characters, but the two Chinese
    // ones take three bytes each, which makes 37.
    EXPECT_EQ(req.header("content-length"), std::to_string(body.size()));
}

TEST_F(HttpClientTest, AGetIsPlainWithTheProfileHeadersAndKeepsNoCookie) {
    http::Server server(http::always(http::answer(200, "x", {{"set-cookie", "k=v"}})));
    ASSERT_TRUE(get(server.url("/sub?token=abc")));
    // The same request again, now that the first answer has set a cookie. get() builds a new
    // client for each call, so a cookie sent here would have come from state that outlives a
    // client.
    ASSERT_TRUE(get(server.url("/sub?token=abc")));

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
    // Accepted URLs come back normalised: scheme and host in lower case, the default port dropped,
    // dot segments resolved, outer blanks trimmed, and other characters percent-encoded as UTF-8
    // bytes, so 订 becomes %E8%AE%A2. Refusals come in two forms: text that parses but has an
    // unusable scheme is named in the error, while text that does not parse as an absolute URL
    // gives the bare message.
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
        ASSERT_EQ(u.ok(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(u->text, c.result);
        } else {
            EXPECT_EQ(u.error().kind, ClientErrorKind::builder) << c.text;
            EXPECT_EQ(u.error().text(), c.result);
        }
    }
}

TEST_F(HttpClientTest, UnusableUrlsFailBeforeAnyConnection) {
    http::Server server(http::always(http::answer(200)));
    // Points at the port of the running server, so a client that ignored the scheme and connected
    // anyway would be counted below.
    const std::string ftp = "ftp://localhost:" + std::to_string(server.port()) + "/sub";
    const std::pair<std::string, std::string> cases[] = {
        {"", "builder error"},
        {ftp, "builder error for url (" + ftp + ")"},
        {"subscription please", "builder error"},
    };
    for (const auto& [url, text] : cases) {
        auto r = get(url);
        ASSERT_FALSE(r) << url;
        EXPECT_EQ(r.error().kind, ClientErrorKind::builder) << url;
        EXPECT_EQ(r.error().text(), text);
    }
    // Checked once after the loop, as the count covers all the cases together.
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(HttpClientTest, ConnectionRefusedIsASendErrorNamingTheUrlAndNothingElse) {
    int port;
    {
        // Lives only for this block: it supplies a port that was just in use, and by the time of
        // the post nothing listens there.
        http::Server gone(http::always(""));
        port = gone.port();
    }
    const std::string url = "http://localhost:" + std::to_string(port) + "/api/app/login";
    auto r = post(url, R"({"password":"secret-pw"})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ClientErrorKind::send);
    EXPECT_EQ(r.error().text(), "error sending request for url (" + url + ")");
    // Still runs when the comparison above fails, and then tells whether the differing text gave
    // away the request body.
    EXPECT_EQ(r.error().text().find("secret-pw"), std::string::npos);
}

TEST_F(HttpClientTest, NoContentCodingIsUndone) {
    // The explicit length is needed because the bytes contain zeros, at the first of which a plain
    // literal would be cut to three bytes.
    const std::string gzip_bytes("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    http::Server server(http::always(http::answer(200, gzip_bytes, {{"content-encoding", "gzip"}})));
    auto r = get(server.url("/sub"));
    ASSERT_TRUE(r) << r.error().text();
    // Byte for byte, invalid UTF-8 replaced: the gzip magic is not inflated.
    EXPECT_EQ(r->text, "\x1f\xEF\xBF\xBD\x08" + std::string(6, '\0') + "\x03");
}

// The status and headers are the final answer's: an interim answer before it
// and trailers after a chunked body count for nothing.
TEST_F(HttpClientTest, StatusAndHeadersAreTheFinalAnswers) {
    struct Case {
        const char* what;
        std::string bytes;
        std::uint16_t status;
        // Empty means the header must be absent, which differs from present with an empty value.
        std::optional<std::string> title;
        std::string body;
    };
    const Case cases[] = {
        {"first of several, any case, blanks around it",
         "HTTP/1.1 200 OK\r\nPROFILE-TITLE: \t first plan \t\r\nprofile-title: second\r\ncontent-length: 2\r\n"
         "connection: close\r\n\r\nok",
         200, "first plan", "ok"},
        {"folded onto a second line",
         "HTTP/1.1 200 OK\r\nprofile-title: first\r\n  plan\r\ncontent-length: 2\r\nconnection: close\r\n\r\nok", 200,
         "first plan", "ok"},
        {"absent", http::answer(404, "gone"), 404, std::nullopt, "gone"},
        {"after an interim answer",
         "HTTP/1.1 103 Early Hints\r\nprofile-title: early\r\n\r\n" + http::answer(201, "made", {{"x-other", "1"}}),
         201, std::nullopt, "made"},
        {"not from the trailers",
         "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\ntrailer: profile-title\r\nconnection: close\r\n\r\n"
         "5\r\nhello\r\n0\r\nprofile-title: late\r\n\r\n",
         200, std::nullopt, "hello"},
    };
    for (const auto& c : cases) {
        http::Server server(http::always(c.bytes));
        auto client = net::HttpClient::build(net::download_profile());
        ASSERT_TRUE(client);
        // Sent directly rather than through get(), whose Reply keeps the status and text but not
        // the headers.
        auto answer = client->send({.url = server.url("/sub")});
        ASSERT_TRUE(answer) << c.what << ": " << answer.error().text();
        EXPECT_EQ(answer->status(), c.status) << c.what;
        EXPECT_EQ(answer->header("profile-title"), c.title) << c.what;
        auto text = answer->read_text();
        ASSERT_TRUE(text) << c.what << ": " << text.error().text();
        EXPECT_EQ(*text, c.body) << c.what;
        // Asked again because trailers arrive only after the last chunk: a client that merged them
        // into the headers would pass the first check and answer "late" here.
        EXPECT_EQ(answer->header("profile-title"), c.title) << c.what << " (after the body)";
    }
}

// A body read as it comes goes on past the profile's time-out; it ends with
// its last chunk, or, when the connection breaks off, the bytes that came
// before the break are handed over and then the break.
TEST_F(HttpClientTest, ABodyReadPieceByPieceOutlastsTheTimeOutAndTellsHowItEnds) {
    for (const bool breaks : {false, true}) {
        SCOPED_TRACE(breaks ? "broken off" : "ended");
        http::Server server([&](const http::Request&, http::Connection& c) {
            c.send("HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n");
            for (const char* piece : {"4\r\none\n\r\n", "4\r\ntwo\n\r\n", "6\r\nthree\n\r\n"}) {
                c.send(piece);
                // Three pauses of 150 ms make at least 450 ms, well past the 200 ms given to the
                // profile, though each single gap stays below it.
                c.pause(150ms);
            }
            // The broken form announces a chunk of five bytes and delivers two; the ended form
            // sends the zero-length chunk that closes a chunked body.
            c.send(breaks ? "5\r\nfo" : "0\r\n\r\n");
        });
        auto client = net::HttpClient::build(net::control_profile(200ms));
        ASSERT_TRUE(client);
        auto answer = client->send({.url = server.url("/stream")});
        ASSERT_TRUE(answer) << answer.error().text();
        std::string got;
        std::optional<net::ClientErrorKind> error;
        bool complete = false;
        // Pieces need not match the server's chunks, so they are joined and only the total is
        // compared. The cap of 50 reads keeps a reader that neither completes nor fails from
        // looping forever.
        for (int read = 0; read < 50 && !complete && !error; ++read) {
            auto piece = answer->read_piece(2s);
            if (!piece)
                error = piece.error().kind;
            else {
                got += piece->bytes;
                complete = piece->complete;
            }
        }
        EXPECT_EQ(got, breaks ? "one\ntwo\nthree\nfo" : "one\ntwo\nthree\n");
        // Completion and error exclude each other: a broken body must never be reported as
        // complete, even though its last bytes were delivered.
        EXPECT_EQ(complete, !breaks);
        EXPECT_EQ(error, breaks ? std::optional(ClientErrorKind::body) : std::nullopt);
    }
}

}  // namespace
}  // namespace reda::test
