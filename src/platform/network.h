// Loopback ports, network devices and IP address text.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "common/result.h"

namespace reda::platform {

// A TCP port on 127.0.0.1 that nothing listens on right now (the system
// picks it), for a child that must serve there.
Result<int> free_loopback_port();
// Whether this machine (this network namespace, on Linux) has a network
// device of that name: on Windows, an adapter of that friendly name.
bool network_device_exists(const std::string& name);
// An IP address written as text, read by the system's inet_pton: a dotted
// IPv4 address as 4 bytes, an IPv6 address in any of its text forms as 16.
// Nothing when the text is not an address of that family.
std::optional<std::array<unsigned char, 4>> ipv4_address(const std::string& text);
std::optional<std::array<unsigned char, 16>> ipv6_address(const std::string& text);

}  // namespace reda::platform
