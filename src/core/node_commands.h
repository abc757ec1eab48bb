// Node commands answered inside the host: nothing is connected or stored.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/command_result.h"

namespace reda::core {

// A stable figure between 40 and 219 derived from the name's UTF-8 bytes.
std::uint32_t node_latency(std::string_view name);

CommandResult select_proxy_node(std::string_view name);
CommandResult test_proxy_node(std::string_view name);

}  // namespace reda::core
