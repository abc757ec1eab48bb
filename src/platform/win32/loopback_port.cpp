/*
 * Finds a TCP port that is free on the IPv4 loopback address by letting the system choose one, and
 * returns its number with the socket already closed.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/errors.h"
#include "platform/network.h"

namespace reda::platform {

Result<int> free_loopback_port() {
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) return Error{error_text(::WSAGetLastError())};
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return Error{error_text(::WSAGetLastError())};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 makes bind choose; getsockname then writes the chosen port over it.
    addr.sin_port = 0;
    int len = sizeof addr;
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // Read before closesocket, which can replace the last error.
        const int code = ::WSAGetLastError();
        ::closesocket(s);
        return Error{error_text(code)};
    }
    ::closesocket(s);
    return static_cast<int>(ntohs(addr.sin_port));
}

}  // namespace reda::platform
