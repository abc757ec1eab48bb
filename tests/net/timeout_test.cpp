// The two time-outs of a profile: the head of the final answer within the
// profile's time, then the whole body within a fresh period of the same
// length. Most cases use a short profile; the *RealPeriod* tests wait out
// the real 15 s and 20 s once for each profile.
#include <atomic>
#include <optional>
#include <stop_token>
#include <thread>

#include "net_fixture.h"

namespace reda::test {
namespace {

using net::ClientErrorKind;
using net::download_profile;
using net::login_profile;

class TimeoutTest : public ClientTest {};

void never_answer(const http::Request&, http::Connection& c) { c.hold(); }

void stall_after_head(const http::Request&, http::Connection& c) {
    c.send("HTTP/1.1 200 OK\r\ncontent-length: 50\r\n\r\n{\"ok\":");
    c.hold();
}

TEST_F(TimeoutTest, NoHeadInTimeIsASendError) {
    http::Server server(never_answer);
    long long login_ms = elapsed_ms([&] {
        auto r = post(server.url("/p/api/app/login"), "{}", quick(login_profile()));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ClientErrorKind::send);
        EXPECT_EQ(r.error().text(), "error sending request for url (" + server.url("/p/api/app/login") + ")");
    });
    long long fetch_ms = elapsed_ms([&] {
        auto r = get(server.url("/sub"), quick(download_profile()));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "error sending request for url (" + server.url("/sub") + ")");
    });
    for (long long ms : {login_ms, fetch_ms}) {
        EXPECT_GE(ms, 400);
        EXPECT_LT(ms, 2000);
    }
}

// Abandoned at exit, or stopped by its caller, an exchange ends at once,
// whether it waits for a head or for the rest of a body, however long its
// time-out.
TEST_F(TimeoutTest, AnAbandonedOrStoppedExchangeEndsAtOnce) {
    for (const bool abandoned : {true, false}) {
        for (const bool in_body : {false, true}) {
            SCOPED_TRACE(std::string(abandoned ? "abandoned" : "stopped") +
                         (in_body ? " in the body" : " before the head"));
            http::Server server(in_body ? stall_after_head : never_answer);
            std::stop_source stop;
            std::atomic<bool> head{false};
            std::optional<ClientErrorKind> error;
            std::thread caller([&] {
                auto client = net::HttpClient::build(quick(login_profile(), 30s));
                auto answer = client->send({.url = server.url("/sub"), .stop = stop.get_token()});
                if (!answer) {
                    error = answer.error().kind;
                    return;
                }
                head = true;
                auto body = answer->read_body();
                if (!body) error = body.error().kind;
            });
            for (int look = 0; look < 500 && (server.requests().empty() || head.load() != in_body); ++look)
                std::this_thread::sleep_for(10ms);
            const long long ms = elapsed_ms([&] {
                if (abandoned)
                    net::abandon_exchanges();
                else
                    stop.request_stop();
                caller.join();
            });
            if (abandoned) net::allow_exchanges();  // closing is sticky: the next case opens it again
            EXPECT_LT(ms, 250);
            EXPECT_EQ(error, in_body ? ClientErrorKind::body : ClientErrorKind::send);
        }
    }
}

TEST_F(TimeoutTest, ABodyNotCompleteInTimeIsADecodeError) {
    http::Server server(stall_after_head);
    for (const auto& profile : {login_profile(), download_profile()}) {
        long long ms = elapsed_ms([&] {
            auto r = get(server.url("/sub"), quick(profile));
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind, ClientErrorKind::decode);
            EXPECT_EQ(r.error().text(), "error decoding response body");
        });
        EXPECT_GE(ms, 400);
        EXPECT_LT(ms, 2000);
    }
}

TEST_F(TimeoutTest, TheBodyGetsAFreshPeriodFromTheHead) {
    // Head after 250 ms, body 250 ms later: 500 ms in all with a 400 ms
    // time-out, yet each wait is within its own period.
    http::Server server([](const http::Request&, http::Connection& c) {
        c.pause(250ms);
        c.send("HTTP/1.1 200 OK\r\ncontent-length: 11\r\n\r\nfirst ");
        c.pause(250ms);
        c.send("part.");
    });
    long long ms = elapsed_ms([&] {
        auto r = get(server.url("/sub"), quick(download_profile()));
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->text, "first part.");
    });
    EXPECT_GE(ms, 500);
}

TEST_F(TimeoutTest, RedirectHopsShareTheHeadPeriod) {
    // Each hop answers after 250 ms, well within 400 ms on its own; the second
    // cannot finish within the period the first has used part of.
    http::Server server([](const http::Request& req, http::Connection& c) {
        c.pause(250ms);
        const int n = std::stoi(req.target.substr(3));
        c.send(http::answer(302, "", {{"location", "/r/" + std::to_string(n + 1)}}));
    });
    auto r = get(server.url("/r/0"), quick(download_profile()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "error sending request for url (" + server.url("/r/1") + ")");
}

TEST_F(TimeoutTest, LoginRealPeriodGivesUpOnAMissingHeadAfter15Seconds) {
    http::Server server(never_answer);
    long long ms = elapsed_ms([&] {
        auto r = post(server.url("/api/app/login"), "{}");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "error sending request for url (" + server.url("/api/app/login") + ")");
    });
    EXPECT_GE(ms, 15000);
    EXPECT_LT(ms, 17000);
}

TEST_F(TimeoutTest, DownloadRealPeriodGivesUpOnAStalledBody20SecondsAfterTheHead) {
    http::Server server([](const http::Request&, http::Connection& c) {
        c.pause(1s);
        stall_after_head({}, c);
    });
    long long ms = elapsed_ms([&] {
        auto r = get(server.url("/sub"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "error decoding response body");
    });
    EXPECT_GE(ms, 21000);
    EXPECT_LT(ms, 23000);
}

}  // namespace
}  // namespace reda::test
