// Both account commands through the command layer and through reda-bridge.
#include <cstdlib>

#include "client_fixture.h"
#include "host/commands/command_table.h"

namespace reda::test {
namespace {

// Gives each test a fresh directory that serves as the bridge's search path, its runtime directory
// and the place of its input and output files.
class BridgeCommandsTest : public ClientTest {
protected:
    BridgeCommandsTest() {
        // mkdtemp writes the final name over the X characters, so the template must be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/reda-account-XXXXXX";
        dir = ::mkdtemp(tmpl);
        // The exit sequence of reda-bridge must not touch this machine's
        // proxy setting or look for a core.
        env.set("PATH", dir);
        env.set("XDG_RUNTIME_DIR", dir);
        // Names a file that is never created in the fresh directory.
        env.set("DIZOZE_ROVADE", dir + "/no-core");
    }
    ~BridgeCommandsTest() override { std::filesystem::remove_all(dir); }

    // Feeds the input to the real executable through shell redirection and returns its standard
    // output split into lines, without their line breaks.
    std::vector<std::string> run_bridge(const std::string& input) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the bridge opens the file.
        std::ofstream(dir + "/in", std::ios::binary) << input;
        const std::string cmd = std::string(REDA_BRIDGE_EXE) + " < " + dir + "/in > " + dir + "/out";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        std::ifstream out(dir + "/out");
        std::vector<std::string> lines;
        for (std::string l; std::getline(out, l);) lines.push_back(l);
        return lines;
    }

    std::string dir;
};

TEST_F(BridgeCommandsTest, RedaBridgeSignsInAndDownloads) {
    // One server plays both roles: the login path gets the JSON record, and any other target gets
    // the subscription text with its title header.
    http::Server portal([](const http::Request& req, http::Connection& c) {
        if (req.target == "/api/app/login")
            c.send(http::answer(
                200,
                R"({"ok":true,"id":"7","account":"alice","url":"u","subscription_url":"s","message":"登录成功","token":"t"})"));
        else
            c.send(http::answer(200, "vmess://节点\n", {{"profile-title", "Gold"}}));
    });
    nlohmann::json login = {{"command", "customer_portal_login"},
                            {"args", {{"baseUrl", portal.url("/")}, {"account", "alice"}, {"password", "s3cret"}}}};
    nlohmann::json fetch = {{"command", "fetch_subscription"}, {"args", {{"url", portal.url("/sub")}}}};
    nlohmann::json refused = {{"command", "fetch_subscription"}, {"args", {{"url", "ftp://localhost/x"}}}};
    // One JSON command per line; the answers are expected in the same order, so out[0] belongs to
    // the login and out[2] to the ftp address.
    auto out = run_bridge(login.dump() + "\n" + fetch.dump() + "\n" + refused.dump() + "\n");
    ASSERT_EQ(out.size(), 3u);
    // The portal's extra "token" key must not reach the caller, while "kind" is added although the
    // portal never sent it.
    EXPECT_EQ(
        out[0],
        R"({"resolve":{"ok":true,"id":"7","account":"alice","url":"u","subscription_url":"s","message":"登录成功","kind":"ok"}})");
    EXPECT_EQ(
        out[1],
        R"({"resolve":{"ok":true,"status":200,"profile_title":"Gold","text":"vmess://节点\n","message":"订阅请求完成：HTTP 200","kind":"ok"}})");
    EXPECT_EQ(out[2], R"j({"reject":"builder error for url (ftp://localhost/x)"})j");
    // Three commands but two requests: the ftp address was rejected without contacting the portal.
    ASSERT_EQ(portal.requests().size(), 2u);
    EXPECT_EQ(portal.requests()[0].body, R"({"account":"alice","password":"s3cret"})");
}

TEST_F(BridgeCommandsTest, ArgumentsAreReadInOrderBeforeAnythingIsSent) {
    http::Server portal(http::always(http::answer(200)));
    host::HostState state;
    struct Case {
        const char* command;
        host::Json args;
        const char* rejection;
    };
    // Each row shows which argument is reported first. The first row lacks both account and
    // password, yet only account is named; the second has everything, but password is a number;
    // the third lacks only baseUrl.
    const Case cases[] = {
        {"customer_portal_login",
         {{"baseUrl", portal.url()}},
         "invalid args `account` for command `customer_portal_login`: command customer_portal_login missing required "
         "key account"},
        {"customer_portal_login",
         {{"baseUrl", portal.url()}, {"account", "a"}, {"password", 5}},
         "invalid args `password` for command `customer_portal_login`: invalid type: integer `5`, expected a string"},
        {"customer_portal_login",
         {{"account", "a"}, {"password", "p"}},
         "invalid args `baseUrl` for command `customer_portal_login`: command customer_portal_login missing required "
         "key baseUrl"},
        {"fetch_subscription", host::Json::object(),
         "invalid args `url` for command `fetch_subscription`: command fetch_subscription missing required key url"},
    };
    for (const auto& c : cases) {
        auto s = host::dispatch(state, c.command, c.args);
        EXPECT_FALSE(s.resolved);
        EXPECT_EQ(s.value, c.rejection);
    }
    // The rows that carry the portal's real address would have shown up here had anything been
    // sent before the arguments were checked.
    EXPECT_EQ(portal.connections(), 0);

    // With all three arguments valid the request does go out, and the rejection now comes from
    // reading the answer, which holds no login record.
    auto empty_answer = host::dispatch(state, "customer_portal_login",
                                       {{"baseUrl", portal.url()}, {"account", "a"}, {"password", "p"}});
    EXPECT_FALSE(empty_answer.resolved);
    EXPECT_EQ(empty_answer.value, "登录响应解析失败：error decoding response body");
}

}  // namespace
}  // namespace reda::test
