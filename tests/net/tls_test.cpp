// TLS: verification against the embedded roots only (plus the test root the
// tests add), host names checked, and ALPN offering http/1.1 alone.
#include "net_fixture.h"

namespace reda::test {
namespace {

class TlsTest : public ClientTest {};

TEST_F(TlsTest, ATrustedServerIsReachedOverHttp11) {
    trust_test_root();
    http::Server server(http::always(http::answer(200, "over tls")), tls("localhost"));
    auto r = get(server.url("/sub"));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->text, "over tls");
    EXPECT_EQ(r->status, 200);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].alpn_offered, "http/1.1");
    EXPECT_EQ(server.requests()[0].version, "HTTP/1.1");
}

TEST_F(TlsTest, CertificatesOutsideTheTrustListFailTheHandshake) {
    // The system's own certificate places, pointed at the test root, are not
    // consulted either.
    env.set("SSL_CERT_FILE", cert("ca.pem"));
    env.set("SSL_CERT_DIR", std::string(TEST_CERT_DIR));
    struct Case {
        const char* what;
        const char* files;
        bool trust_root;
    };
    const Case cases[] = {
        {"self-signed", "untrusted", true},
        {"issued by a root the program does not hold", "localhost", false},
        {"issued for another host name", "other-name", true},
    };
    for (const auto& c : cases) {
        test::forget_test_roots();
        if (c.trust_root) trust_test_root();
        http::Server server(http::always(http::answer(200, "must not arrive")), tls(c.files));
        auto r = get(server.url("/sub"));
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().text(), "error sending request for url (" + server.url("/sub") + ")") << c.what;
        EXPECT_TRUE(server.requests().empty()) << c.what;
    }
}

}  // namespace
}  // namespace reda::test
