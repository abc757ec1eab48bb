// The loopback servers the Windows account tests reach from under Wine: one
// plain-HTTP portal and subscription server, and three TLS servers for
// "localhost" (a certificate issued by the test root, a self-signed one, and
// one issued by the test root for another host name). Prints one
// "NAME=PORT" line per server and an empty line, then serves until its
// standard input closes.
//   wine-account-server CERT_DIR
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "loopback_server.h"

namespace http = reda::test::http;

namespace {

// The subscription the TLS server hands out: large enough to span many TLS
// records, its lines numbered so a lost or repeated piece shows. The Windows
// test builds the same text to compare.
std::string large_subscription() {
    std::string body;
    for (int i = 0; body.size() < 300000; ++i)
        body += "trojan://node-" + std::to_string(i) + "@example.invalid:443#节点" + std::to_string(i) + "\n";
    return body;
}

// Plain HTTP: the subscription, a missing one, and the portal login, whose
// answer carries the request as the server saw it in "message".
void serve_plain(const http::Request& req, http::Connection& c) {
    if (req.method == "GET" && req.target == "/sub") {
        c.send(http::answer(200, "vmess://node-1#节点一\nvless://node-2#Ünïcode\n", {{"profile-title", "Wine Plan"}}));
    } else if (req.method == "GET" && req.target == "/gone") {
        c.send(http::answer(404, "no such plan", {{"profile-title", "Plan\x01"}}));
    } else if (req.target == "/portal/api/app/login") {
        nlohmann::ordered_json record = {
            {"ok", true},
            {"id", "u-42"},
            {"account", "张三@example.com"},
            {"url", "http://localhost/portal/u-42"},
            {"subscription_url", "http://localhost/sub?token=t0k"},
            {"message", req.method + " " + req.target + "\n" + req.header("content-type").value_or("-") + "\n" +
                            req.header("accept").value_or("-") + "\n" + req.body},
        };
        c.send(http::answer(200, record.dump(), {{"content-type", "application/json"}}));
    } else {
        c.send(http::answer(404));
    }
}

http::TlsFiles files(const std::string& dir, const std::string& name) {
    return {dir + "/" + name + ".pem", dir + "/" + name + ".key"};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: wine-account-server CERT_DIR\n";
        return 2;
    }
    const std::string certs = argv[1];
    const std::string large = http::answer(200, large_subscription(), {{"profile-title", "TLS Plan"}});
    const auto tls_handler = [&large](const http::Request& req, http::Connection& c) {
        if (req.target == "/sub")
            c.send(large);
        else
            c.send(http::answer(404));
    };
    http::Server plain(serve_plain);
    http::Server trusted(tls_handler, files(certs, "localhost"));
    http::Server self_signed(http::always(http::answer(200, "must not arrive")), files(certs, "untrusted"));
    http::Server other_name(http::always(http::answer(200, "must not arrive")), files(certs, "other-name"));
    std::cout << "REDA_TEST_HTTP_PORT=" << plain.port() << "\n"
              << "REDA_TEST_HTTPS_PORT=" << trusted.port() << "\n"
              << "REDA_TEST_SELF_SIGNED_PORT=" << self_signed.port() << "\n"
              << "REDA_TEST_OTHER_NAME_PORT=" << other_name.port() << "\n"
              << std::endl;
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    return 0;
}
