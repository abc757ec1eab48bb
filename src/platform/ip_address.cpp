// Addresses read by the system's own parser, the same call on both
// platforms; only the header that declares it differs (os_sockets.h in the
// platform's folder).
#include "os_sockets.h"
#include "platform/network.h"

namespace reda::platform {
namespace {

template <std::size_t N>
std::optional<std::array<unsigned char, N>> read_address(int family, const std::string& text) {
    std::array<unsigned char, N> out{};
    if (::inet_pton(family, text.c_str(), out.data()) != 1) return std::nullopt;
    return out;
}

}  // namespace

std::optional<std::array<unsigned char, 4>> ipv4_address(const std::string& text) {
    return read_address<4>(AF_INET, text);
}

std::optional<std::array<unsigned char, 16>> ipv6_address(const std::string& text) {
    return read_address<16>(AF_INET6, text);
}

}  // namespace reda::platform
