/*
 * Checks the figure that node_latency derives from a node's name, and the dry-run replies that
 * carry that figure or the name itself.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/node_commands.h"

using reda::core::node_latency;

// Every expected value fits 40 plus the byte sum modulo 180, summed in 32 bits: "abc" sums to 294,
// which leaves 114 and gives 154.
TEST(NodeLatency, WorkedValues) {
    const struct {
        std::string name;
        unsigned latency;
    } cases[] = {
        {"abc", 154},
        {"", 40},
        {"香港", 101},
        {"HK-01", 149},
        {std::string(1000, 'a'), 200},
        {"cba", 154},                          // order of bytes does not matter
        {std::string(1, '\0'), 40},            // NUL is a byte like any other
        {std::string(16843010, '\xff'), 114},  // 255 * 16843010 wraps to 254
    };
    for (const auto& c : cases) EXPECT_EQ(node_latency(c.name), c.latency) << c.name.size();
}

// An empty name is accepted like any other, and markup characters come back unescaped.
TEST(NodeCommands, MessagesUseTheFullWidthColon) {
    auto t = reda::core::test_proxy_node("abc");
    EXPECT_TRUE(t.ok);
    EXPECT_TRUE(t.dry_run);
    EXPECT_EQ(t.message, "abc：154 ms");
    EXPECT_EQ(reda::core::test_proxy_node("").message, "：40 ms");

    auto s = reda::core::select_proxy_node("");
    EXPECT_TRUE(s.ok);
    EXPECT_TRUE(s.dry_run);
    EXPECT_EQ(s.message, "节点已选择：");
    EXPECT_EQ(reda::core::select_proxy_node("HK <01>").message, "节点已选择：HK <01>");
}
