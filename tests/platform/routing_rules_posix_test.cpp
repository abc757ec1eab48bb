// Removing a dead core's policy-routing rules, against the real kernel in a
// network namespace of the test's own: the core's rules of both families go,
// every other rule stays, and without the right to change routing nothing
// changes. Needs root; skipped without it.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "own_network_namespace.h"
#include "platform/errors.h"
#include "platform/routing_rules.h"

using reda::platform::CoreRoutingRules;
using reda::platform::remove_routing_rules;
using reda::test::OwnNetworkNamespace;
using reda::test::run;

namespace {

// Both families' rules as `ip rule` lists them.
std::string rules() {
    std::string text;
    FILE* out = ::popen("ip -4 rule show; ip -6 rule show", "r");
    if (out == nullptr) return text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, out) != nullptr) text += buffer;
    ::pclose(out);
    return text;
}

void add(const std::vector<std::vector<std::string>>& commands) {
    for (const auto& command : commands) ASSERT_EQ(run(command), 0) << command.back();
}

// The rules a TUN core killed mid-run leaves (as `ip rule` lists them after
// one): lookups of its table, a lookup of the main table, a jump and a no-op
// in its band of priorities; and IPv6 rules of the same kinds, and one at a
// priority of its own choosing.
const std::vector<std::vector<std::string>> core_rules = {
    {"ip", "-4", "rule", "add", "pref", "9000", "to", "198.18.0.0/30", "lookup", "2022"},
    {"ip", "-4", "rule", "add", "pref", "9001", "not", "dport", "53", "lookup", "main", "suppress_prefixlength", "0"},
    {"ip", "-4", "rule", "add", "pref", "9001", "iif", "Didedu", "goto", "9010"},
    {"ip", "-4", "rule", "add", "pref", "9002", "not", "iif", "lo", "lookup", "2022"},
    {"ip", "-4", "rule", "add", "pref", "9002", "from", "0.0.0.0", "iif", "lo", "lookup", "2022"},
    {"ip", "-4", "rule", "add", "pref", "9002", "from", "198.18.0.0/30", "iif", "lo", "lookup", "2022"},
    {"ip", "-4", "rule", "add", "pref", "9010", "nop"},
    {"ip", "-6", "rule", "add", "pref", "9000", "iif", "Didedu", "goto", "9010"},
    {"ip", "-6", "rule", "add", "pref", "9001", "not", "iif", "lo", "lookup", "2022"},
    {"ip", "-6", "rule", "add", "pref", "9010", "nop"},
    {"ip", "-4", "rule", "add", "pref", "12000", "fwmark", "0x2022", "lookup", "2022"},
};

// Rules of other programs, some beside the core's band.
const std::vector<std::vector<std::string>> other_rules = {
    {"ip", "-4", "rule", "add", "pref", "100", "lookup", "100"},
    {"ip", "-4", "rule", "add", "pref", "8999", "lookup", "2023"},
    {"ip", "-4", "rule", "add", "pref", "9011", "from", "192.0.2.0/24", "lookup", "300"},
    {"ip", "-6", "rule", "add", "pref", "8000", "lookup", "200"},
    {"ip", "-6", "rule", "add", "pref", "9100", "lookup", "main"},
};

}  // namespace

TEST(RoutingRules, RemovesTheCoresRulesOfBothFamiliesAndNoOther) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    OwnNetworkNamespace scope;
    ASSERT_TRUE(scope.entered());
    add(other_rules);
    const std::string before = rules();
    add(core_rules);
    ASSERT_NE(rules(), before);

    auto removed = remove_routing_rules();
    ASSERT_TRUE(removed.ok()) << removed.error();
    EXPECT_EQ(*removed, static_cast<int>(core_rules.size()));
    EXPECT_EQ(rules(), before);

    // Nothing left to remove.
    removed = remove_routing_rules();
    ASSERT_TRUE(removed.ok()) << removed.error();
    EXPECT_EQ(*removed, 0);
}

TEST(RoutingRules, FollowsATableAndBandTheCoreWasGiven) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    OwnNetworkNamespace scope;
    ASSERT_TRUE(scope.entered());
    add({{"ip", "-4", "rule", "add", "pref", "9001", "lookup", "2022"}});
    const std::string before = rules();
    add({{"ip", "-4", "rule", "add", "pref", "300", "lookup", "7000"},
         {"ip", "-6", "rule", "add", "pref", "500", "nop"},
         {"ip", "-6", "rule", "add", "pref", "505", "lookup", "7000"}});

    auto removed = remove_routing_rules(CoreRoutingRules{7000, 500, 510});
    ASSERT_TRUE(removed.ok()) << removed.error();
    EXPECT_EQ(*removed, 3);
    EXPECT_EQ(rules(), before);
}

TEST(RoutingRules, WithoutTheRightToChangeRoutingNothingChanges) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    OwnNetworkNamespace scope;
    ASSERT_TRUE(scope.entered());
    add(core_rules);
    const std::string before = rules();

    // A thread of its own, in this namespace, that gives up root's rights
    // for itself alone (the raw call, not the library's, which would change
    // every thread): its socket carries the rights it had when opened.
    std::string error;
    bool removed_any = true;
    std::thread unprivileged([&] {
        if (::syscall(SYS_setresuid, -1, 65534, -1) != 0) {
            error = "could not give up root";
            return;
        }
        auto removed = remove_routing_rules();
        removed_any = removed.ok();
        if (!removed.ok()) error = removed.error();
    });
    unprivileged.join();

    EXPECT_FALSE(removed_any);
    EXPECT_EQ(error, reda::platform::error_text(EPERM));
    EXPECT_EQ(rules(), before);
}
