// The account services on their Windows client (libcurl with Schannel and
// the roots handed over in memory) against loopback servers running natively
// beside Wine: scripts/test-windows.sh starts them
// (tests/support/http/wine_account_server.sh) and passes their ports and the
// test root's path in REDA_TEST_* variables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "account/portal_login.h"
#include "account/subscription_fetch.h"
#include "net/proxy_env.h"
#include "net/test_roots.h"

namespace reda::test {
namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

class AccountLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        if (env("REDA_TEST_HTTP_PORT").empty())
            GTEST_SKIP() << "no loopback servers: run these tests through scripts/test-windows.sh";
        // Proxy variables of the machine running the tests must not divert
        // loopback requests.
        for (const char* v : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY", "http_proxy", "https_proxy",
                              "all_proxy", "no_proxy", "REQUEST_METHOD"})
            _putenv_s(v, "");
        test::forget_test_roots();
    }
    void TearDown() override { test::forget_test_roots(); }

    static std::string url(const char* scheme, const char* port_var, const std::string& path) {
        return std::string(scheme) + "://localhost:" + env(port_var) + path;
    }
    static void trust_test_root() {
        std::ifstream in(env("REDA_TEST_CA"), std::ios::binary);
        std::stringstream pem;
        pem << in.rdbuf();
        ASSERT_NE(pem.str().find("-----BEGIN CERTIFICATE-----"), std::string::npos)
            << "cannot read the test root at " << env("REDA_TEST_CA");
        test::trust_test_root(pem.str());
    }
    // The subscription the TLS server sends (wine_account_server.cpp).
    static std::string large_subscription() {
        std::string body;
        for (int i = 0; body.size() < 300000; ++i)
            body += "trojan://node-" + std::to_string(i) + "@example.invalid:443#节点" + std::to_string(i) + "\n";
        return body;
    }
};

TEST_F(AccountLoopback, SubscriptionOverHttpReturnsStatusTitleAndBody) {
    struct Case {
        std::string path;
        bool ok;
        int status;
        std::string title;
        std::string text;
    };
    const Case cases[] = {
        {"/sub", true, 200, "Wine Plan", "vmess://node-1#节点一\nvless://node-2#Ünïcode\n"},
        // Any status is an answer; a title with a control byte is replaced.
        {"/gone", false, 404, "Didedu", "no such plan"},
    };
    for (const auto& c : cases) {
        auto r = account::fetch_subscription(url("http", "REDA_TEST_HTTP_PORT", c.path));
        ASSERT_TRUE(r) << c.path << ": " << r.error().text();
        EXPECT_EQ(r->ok, c.ok) << c.path;
        EXPECT_EQ(r->status, c.status) << c.path;
        EXPECT_EQ(r->profile_title, c.title) << c.path;
        EXPECT_EQ(r->text, c.text) << c.path;
        EXPECT_EQ(r->message, "订阅请求完成：HTTP " + std::to_string(c.status)) << c.path;
    }
}

TEST_F(AccountLoopback, PortalLoginOverHttpPostsJsonAndReturnsTheRecord) {
    const std::string base = url("http", "REDA_TEST_HTTP_PORT", "/portal//");
    auto r = account::customer_portal_login(base, "张三@example.com", "p\"w\\");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(r->ok);
    EXPECT_EQ(r->id, "u-42");
    EXPECT_EQ(r->account, "张三@example.com");
    EXPECT_EQ(r->url, "http://localhost/portal/u-42");
    EXPECT_EQ(r->subscription_url, "http://localhost/sub?token=t0k");
    // The server echoes what it received: method, target, content type,
    // accept, and the body.
    EXPECT_EQ(r->message,
              "POST /portal/api/app/login\napplication/json\n*/*\n"
              "{\"account\":\"张三@example.com\",\"password\":\"p\\\"w\\\\\"}");
}

TEST_F(AccountLoopback, HttpsTrustsTheTestRootHandedOverInMemory) {
    trust_test_root();
    auto r = account::fetch_subscription(url("https", "REDA_TEST_HTTPS_PORT", "/sub"));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(r->ok);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->profile_title, "TLS Plan");
    EXPECT_TRUE(r->text == large_subscription()) << "body of " << r->text.size() << " bytes differs";
}

TEST_F(AccountLoopback, HttpsRefusesCertificatesOutsideTheTrustList) {
    struct Case {
        const char* what;
        const char* port_var;
        bool trust_root;
    };
    const Case cases[] = {
        {"self-signed", "REDA_TEST_SELF_SIGNED_PORT", true},
        {"issued by a root the program does not hold", "REDA_TEST_HTTPS_PORT", false},
        {"issued for another host name", "REDA_TEST_OTHER_NAME_PORT", true},
    };
    for (const auto& c : cases) {
        test::forget_test_roots();
        if (c.trust_root) trust_test_root();
        const std::string u = url("https", c.port_var, "/sub");
        auto r = account::fetch_subscription(u);
        ASSERT_FALSE(r) << c.what << ": fetched " << r->text;
        EXPECT_EQ(r.error().text(), "error sending request for url (" + u + ")") << c.what;
    }
}

// Addresses in NO_PROXY are read by the system's inet_pton, which on
// Windows is Winsock's: the same entries match as on Linux.
TEST(NoProxyWindows, AddressEntriesMatchAsOnLinux) {
    struct Case {
        const char* list;
        const char* host;
        bool match;
    };
    const Case cases[] = {
        {"10.0.0.0/8", "10.1.2.3", true},   {"10.0.0.0/8", "11.0.0.1", false},       {"fd00::/8", "FD12::1", true},
        {"[::1]", "0:0:0:0:0:0:0:1", true}, {"10.0.0.0/8", "::ffff:10.1.2.3", true}, {"127.0.0.1", "localhost", false},
    };
    for (const auto& c : cases) EXPECT_EQ(net::no_proxy_matches(c.list, c.host), c.match) << c.list << " / " << c.host;
}

}  // namespace
}  // namespace reda::test
