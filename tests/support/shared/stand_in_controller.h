// A stand-in for the core's control interface, served by the stand-in core
// when its configuration names an `external-controller:` address. It answers
// GET /version, and GET /proxies/NAME/delay?url=…&timeout=MS as the real core
// does: 200 {"delay":42}; for a name holding "超时", 504 after the time-out;
// for one holding "失败", 503; for one holding "缺", 404. Test support only.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using ControllerSocket = SOCKET;
inline void close_socket(ControllerSocket s) { ::closesocket(s); }
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
using ControllerSocket = int;
inline void close_socket(ControllerSocket s) { ::close(s); }
#endif

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace stand_in {

inline std::string percent_decoded(const std::string& t) {
    std::string out;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '%' && i + 2 < t.size()) {
            out += static_cast<char>(std::strtol(t.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += t[i];
        }
    }
    return out;
}

inline void answer(ControllerSocket c) {
    std::string request;
    char buf[2048];
    while (request.find("\r\n\r\n") == std::string::npos) {
        const int n = static_cast<int>(::recv(c, buf, sizeof buf, 0));
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
    }
    const auto sp = request.find(' ');
    const auto sp2 = request.find(' ', sp + 1);
    const std::string target = sp == std::string::npos ? "" : request.substr(sp + 1, sp2 - sp - 1);
    int status = 404;
    std::string body = R"({"message":"Resource not found"})";
    if (target == "/version") {
        status = 200;
        body = R"({"version":"stand-in"})";
    } else if (target.rfind("/proxies/", 0) == 0 && target.find("/delay?") != std::string::npos) {
        const std::string name = percent_decoded(target.substr(9, target.find("/delay?") - 9));
        const auto t = target.find("timeout=");
        const int timeout = t == std::string::npos ? 0 : std::atoi(target.c_str() + t + 8);
        if (name.find("超时") != std::string::npos) {
            std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
            status = 504;
            body = R"({"message":"Timeout"})";
        } else if (name.find("失败") != std::string::npos) {
            status = 503;
            body = R"({"message":"An error occurred in the delay test"})";
        } else if (name.find("缺") == std::string::npos) {
            status = 200;
            body = R"({"delay":42})";
        }
    }
    const std::string reply = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\n" +
                              "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    ::send(c, reply.data(), static_cast<int>(reply.size()), 0);
    close_socket(c);
}

// Serves the address the configuration names, on threads of its own, for
// as long as the process lives. Does nothing when none is named. With
// STAND_IN_CONTROLLER_AFTER_MS set, the controller opens that much later than
// the core reports itself running, as a real core's may.
inline void serve_controller(const std::string& config) {
    const auto at = config.find("\nexternal-controller:");
    const auto at0 = config.rfind("external-controller:", 0) == 0 ? 0 : at == std::string::npos ? at : at + 1;
    if (at0 == std::string::npos) return;
    std::string address = config.substr(at0 + 20, config.find('\n', at0) - at0 - 20);
    address.erase(0, address.find_first_not_of(" '\""));
    const auto colon = address.rfind(':');
    if (colon == std::string::npos) return;
    const int port = std::atoi(address.c_str() + colon + 1);
    const char* after = std::getenv("STAND_IN_CONTROLLER_AFTER_MS");
    const int delay_ms = after ? std::atoi(after) : 0;
#ifdef _WIN32
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
#endif
    auto listening = [port]() -> std::optional<ControllerSocket> {
        ControllerSocket s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<unsigned short>(port));
        if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 16) != 0) return {};
        return s;
    };
    auto serve = [](ControllerSocket s) {
        for (;;) {
            ControllerSocket c = ::accept(s, nullptr, nullptr);
            std::thread(answer, c).detach();
        }
    };
    if (delay_ms <= 0) {
        if (auto s = listening()) std::thread(serve, *s).detach();
        return;
    }
    std::thread([=] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        if (auto s = listening()) serve(*s);
    }).detach();
}

}  // namespace stand_in
