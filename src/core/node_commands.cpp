/*
 * Answers node commands from the name alone, without asking a core; names made of the same bytes
 * in another order get the same latency figure.
 */
#include "core/node_commands.h"

#include <string>

namespace reda::core {

std::uint32_t node_latency(std::string_view name) {
    // For "AB" the sum is 65 + 66 = 131, which gives 171.
    std::uint32_t sum = 0;
    for (unsigned char byte : name) sum += byte;  // wraps modulo 2^32
    return sum % 180u + 40u;
}

CommandResult select_proxy_node(std::string_view name) {
    return CommandResult{.ok = true, .dry_run = true, .message = "节点已选择：" + std::string(name)};
}

CommandResult test_proxy_node(std::string_view name) {
    return CommandResult{
        .ok = true, .dry_run = true, .message = std::string(name) + "：" + std::to_string(node_latency(name)) + " ms"};
}

}  // namespace reda::core
