// Closing the client at a host's end. The close lasts until the client is
// opened again, so it has a program of its own, and one test that closes
// once: exchanges running at the close end at once, one begun after it never
// starts, and once opened again the client works as before.
#include <future>
#include <thread>

#include "net_fixture.h"

namespace reda::test {
namespace {

using net::ClientErrorKind;

class ClosingTest : public ClientTest {};

TEST_F(ClosingTest, ExchangesRunningOrBegunAfterTheCloseFailAtOnce) {
    http::Server silent([](const http::Request&, http::Connection& c) { c.hold(); });
    http::Server stalling([](const http::Request&, http::Connection& c) {
        c.send("HTTP/1.1 200 OK\r\ncontent-length: 50\r\n\r\n{\"ok\":");
        c.hold();
    });
    http::Server answering(http::always(http::answer(200, "{}")));

    // One exchange waits for a head that never comes (20 s allowed), ...
    auto waiting_head = std::async(std::launch::async, [&] { return get(silent.url("/sub")); });
    for (int i = 0; i < 500 && silent.requests().empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(silent.requests().size(), 1u);
    // ... another has its head and waits for the rest of a stalled body.
    auto client = net::HttpClient::build(net::download_profile());
    ASSERT_TRUE(client);
    auto stalled = client->send({.url = stalling.url("/sub")});
    ASSERT_TRUE(stalled) << stalled.error().text();

    const long long ms = elapsed_ms([&] {
        net::abandon_exchanges();
        auto head = waiting_head.get();
        ASSERT_FALSE(head);
        EXPECT_EQ(head.error().kind, ClientErrorKind::send);
        auto body = stalled->read_body();
        ASSERT_FALSE(body);
        EXPECT_EQ(body.error().kind, ClientErrorKind::body);
    });
    EXPECT_LT(ms, 5000);

    // Exchanges begun after the close fail before sending anything, however
    // quickly the server would answer.
    auto fetched = get(answering.url("/sub"));
    auto posted = post(answering.url("/api/app/login"), "{}");
    for (const auto* r : {&fetched, &posted}) {
        ASSERT_FALSE(*r);
        EXPECT_EQ(r->error().kind, ClientErrorKind::send);
    }
    EXPECT_EQ(fetched.error().text(), "error sending request for url (" + answering.url("/sub") + ")");
    EXPECT_EQ(answering.connections(), 0);

    // Until the client is opened again, as the next host of a process does.
    net::allow_exchanges();
    auto reopened = get(answering.url("/sub"));
    ASSERT_TRUE(reopened) << reopened.error().text();
    EXPECT_EQ(reopened->text, "{}");
}

}  // namespace
}  // namespace reda::test
