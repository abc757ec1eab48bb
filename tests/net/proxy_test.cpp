// Proxies come from the conventional variables only, chosen by the host.
#include "net/proxy_env.h"
#include "net_fixture.h"

namespace reda::test {
namespace {

// Sends real requests through loopback servers to check which of them leave through a proxy and
// which go straight to the origin. A test starts an origin and a recording forward proxy, puts the
// proxy's address into the environment, and only then fetches a URL. The body shows that the
// origin was reached, while the proxy's record shows by which way, since a direct answer looks the
// same. The last test needs no server and checks the bypass list matcher on its own.
class ProxyTest : public ClientTest {};

// A forward proxy that reaches only loopback: CONNECT tunnels for https, and
// absolute-form requests passed on in origin form for http.
class ForwardProxy {
public:
    ForwardProxy()
        : server_([](const http::Request& req, http::Connection& c) {
              if (req.method == "CONNECT") {
                  // The target is host:port, so "localhost:8443" gives 8443. The host is dropped
                  // because tunnels go to a local port only.
                  const int port = std::stoi(req.target.substr(req.target.rfind(':') + 1));
                  // This has to go out before the tunnel opens: the client starts its TLS
                  // handshake only after a 2xx answer to CONNECT.
                  c.send("HTTP/1.1 200 Connection established\r\n\r\n");
                  c.tunnel_to(port, "");
                  return;
              }
              // http://localhost:PORT/path → GET /path
              const auto host_start = req.target.find("://") + 3;
              const auto path_start = req.target.find('/', host_start);
              const std::string authority = req.target.substr(host_start, path_start - host_start);
              const int port = std::stoi(authority.substr(authority.rfind(':') + 1));
              std::string head = req.method + " " + req.target.substr(path_start) + " " + req.version + "\r\n";
              for (const auto& [n, v] : req.headers) head += n + ": " + v + "\r\n";
              // The head already consumed here is rebuilt and handed to the tunnel; the extra
              // blank line ends the headers before the body.
              c.tunnel_to(port, head + "\r\n" + req.body);
          }) {}

    // The scheme is http even when the address goes into HTTPS_PROXY: the hop to the proxy is
    // plain, and TLS runs inside the tunnel.
    std::string address() const { return "http://localhost:" + std::to_string(server_.port()); }
    // Targets are kept as received, so a plain request shows its whole URL and a tunnel only
    // host:port.
    std::vector<std::string> seen() const {
        std::vector<std::string> out;
        for (const auto& r : server_.requests()) out.push_back(r.method + " " + r.target);
        return out;
    }

private:
    http::Server server_;
};

TEST_F(ProxyTest, ProxyVariablesAreFollowedAndBypassedByTheirUsualRules) {
    http::Server origin(http::always(http::answer(200, "via somewhere")));
    const std::string get_line = "GET " + origin.url("/sub");
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> vars;  // "@" stands for the proxy's address
        bool proxied;
    };
    const Case cases[] = {
        {"none set", {}, false},
        {"HTTP_PROXY", {{"HTTP_PROXY", "@"}}, true},
        {"http_proxy", {{"http_proxy", "@"}}, true},
        {"ALL_PROXY", {{"ALL_PROXY", "@"}}, true},
        {"HTTPS_PROXY is for https only", {{"HTTPS_PROXY", "@"}}, false},
        {"NO_PROXY names the host", {{"HTTP_PROXY", "@"}, {"NO_PROXY", "example.com, localhost"}}, false},
        {"no_proxy names the address", {{"HTTP_PROXY", "@"}, {"no_proxy", "127.0.0.1,.localhost"}}, false},
        {"NO_PROXY names another host", {{"HTTP_PROXY", "@"}, {"NO_PROXY", "example.com"}}, true},
        {"HTTP_PROXY ignored under CGI", {{"HTTP_PROXY", "@"}, {"REQUEST_METHOD", "GET"}}, false},
        {"ALL_PROXY still used under CGI", {{"HTTP_PROXY", "@"}, {"ALL_PROXY", "@"}, {"REQUEST_METHOD", "GET"}}, true},
    };
    for (const auto& c : cases) {
        // Proxy and variables are made anew for each case, so no earlier request or setting can
        // affect its result.
        ForwardProxy proxy;
        ScopedEnv vars;
        for (const auto& [k, v] : c.vars) vars.set(k, std::string(v) == "@" ? proxy.address() : v);
        auto r = get(origin.url("/sub"));
        ASSERT_TRUE(r) << c.what << ": " << r.error().text();
        EXPECT_EQ(r->text, "via somewhere");
        EXPECT_EQ(proxy.seen(), c.proxied ? std::vector<std::string>{get_line} : std::vector<std::string>{}) << c.what;
    }
}

TEST_F(ProxyTest, HttpsGoesThroughATunnelFromHttpsProxy) {
    trust_test_root();
    http::Server origin(http::always(http::answer(200, "tunnelled")), tls("localhost"));
    ForwardProxy proxy;
    env.set("HTTPS_PROXY", proxy.address());
    env.set("HTTP_PROXY", "http://localhost:1");  // for http only: unused here
    auto r = get(origin.url("/sub"));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->text, "tunnelled");
    // Just the CONNECT is visible; the GET travels encrypted inside the tunnel.
    EXPECT_EQ(proxy.seen(), std::vector<std::string>{"CONNECT localhost:" + std::to_string(origin.port())});

    env.set("NO_PROXY", "*");
    // A second proxy starts with an empty record, whereas the first already holds the CONNECT from
    // above.
    ForwardProxy unused;
    env.set("HTTPS_PROXY", unused.address());
    ASSERT_TRUE(get(origin.url("/sub")));
    EXPECT_TRUE(unused.seen().empty());
}

TEST_F(ProxyTest, EachRedirectHopGetsTheProxyOfItsOwnScheme) {
    trust_test_root();
    http::Server secure(http::always(http::answer(200, "secure end")), tls("localhost"));
    http::Server plain(http::always(http::answer(302, "", {{"location", secure.url("/end")}})));
    // With two proxies, a choice made once for the whole redirect chain would show up as a wrong
    // record in both.
    ForwardProxy for_http, for_https;
    env.set("HTTP_PROXY", for_http.address());
    env.set("HTTPS_PROXY", for_https.address());
    auto r = get(plain.url("/start"));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->text, "secure end");
    EXPECT_EQ(for_http.seen(), std::vector<std::string>{"GET " + plain.url("/start")});
    EXPECT_EQ(for_https.seen(), std::vector<std::string>{"CONNECT localhost:" + std::to_string(secure.port())});
}

TEST_F(ProxyTest, NoProxyEntriesMatchHostsDomainsAndAddresses) {
    struct Case {
        const char* list;
        const char* host;
        bool match;
    };
    const Case cases[] = {
        {"*", "anything.example", true},
        {"example.com", "example.com", true},
        {"example.com", "api.example.com", true},
        {".example.com", "api.example.com", true},
        {"*.example.com", "example.com", true},
        {"example.com", "badexample.com", false},
        {"Example.COM.", "example.com", true},
        {" a.test , b.test ", "b.test", true},
        {"10.0.0.0/8", "10.1.2.3", true},
        {"10.0.0.0/8", "11.0.0.1", false},
        {"192.168.1.5", "192.168.1.5", true},
        {"fd00::/8", "fd12::1", true},
        {"[::1]", "::1", true},
        {"::1", "0:0:0:0:0:0:0:1", true},
        {"FD00::/8", "fd12::1", true},
        {"10.0.0.0/8", "::ffff:10.1.2.3", true},
        {"::ffff:192.0.2.0/120", "192.0.2.7", true},
        {"10.0.0.0/33", "10.0.0.1", false},
        {"256.0.0.1", "256.0.0.1", true},  // no address: compared as a name
        {"\ta.test ", "a.test", true},
        {"a.test\n", "a.test", false},  // a line break is no blank
        {"127.0.0.1", "localhost", false},
        {"", "example.com", false},
    };
    for (const auto& c : cases) EXPECT_EQ(net::no_proxy_matches(c.list, c.host), c.match) << c.list << " / " << c.host;
}

}  // namespace
}  // namespace reda::test
