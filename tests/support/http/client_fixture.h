// What every test of the HTTP client and the account services starts from:
// no proxy variables from the machine running the tests, no test root
// trusted unless the test asks, and a client profile with a short time-out
// for exercising the time-out rules quickly.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "net/http_client.h"
#include "loopback_server.h"
#include "net/test_roots.h"
#include "scoped_env.h"

namespace reda::test {

namespace http = reda::test::http;
using namespace std::chrono_literals;

class ClientTest : public ::testing::Test {
protected:
    ClientTest() {
        for (const char* v : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY", "http_proxy", "https_proxy",
                              "all_proxy", "no_proxy", "REQUEST_METHOD"})
            env.unset(v);
    }
    ~ClientTest() override { test::forget_test_roots(); }

    static net::ClientProfile quick(net::ClientProfile p, std::chrono::milliseconds timeout = 400ms) {
        p.timeout = timeout;
        return p;
    }
    static std::string cert(const std::string& name) { return std::string(TEST_CERT_DIR) + "/" + name; }
    static std::string read_file(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static void trust_test_root() { test::trust_test_root(read_file(cert("ca.pem"))); }
    static http::TlsFiles tls(const std::string& name) { return {cert(name + ".pem"), cert(name + ".key")}; }

    ScopedEnv env;
};

// Milliseconds spent running f.
template <class F>
long long elapsed_ms(F f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace reda::test
