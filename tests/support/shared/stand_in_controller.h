// A stand-in for the core's control interface, served by the stand-in core
// when its configuration names an `external-controller:` address. With a
// top-level `secret:` every request must carry it ("Authorization: Bearer
// SECRET"), else 401. It answers GET /version; GET /proxies/NAME/delay?url=…
// &timeout=MS as the real core does: 200 {"delay":42}; for a name holding
// "超时", 504 after the time-out; for one holding "失败", 503; for one holding
// "缺", 404; and the steering calls: PUT /proxies/GROUP {"name":…} and PATCH
// /configs {"mode":…} (204; each appends "select NAME" or "mode MODE" to the
// STAND_IN_RECORD file, as every delay request appends "delay NAME" when it
// arrives), GET /proxies/GROUP ({"now":…}, the first member of
// 节点选择 until one is selected), GET /configs ({"mode":…}) and GET
// /connections (none). STAND_IN_STEER=refuse answers the two changes 500.
// As the real core does, it reports what the host confirms a start by: GET
// /proxies, GET /proxies/节点选择 with "all" (the group's members), and GET
// /configs with "mixed-port" and "tun" ({"enable","device"}: a text asking for
// TUN gets an existing device, the loopback one, or on Windows the first
// adapter). STAND_IN_TUN=fail logs the core's TUN failure line (with
// STAND_IN_TUN_ERROR as its reason) and reports the TUN off.
// STAND_IN_REQUESTS names a file that gets "METHOD TARGET" for every request.
// Test support only.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <iphlpapi.h>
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
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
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

// What the stand-in's controller was started with and has been told since.
struct ControllerState {
    std::mutex m;
    std::string secret;
    std::string now;
    std::string mode;
    std::string members;  // the node group's members as a JSON array
    std::string tun;      // the "tun" object of GET /configs
    std::string mixed_port = "0";
};
inline ControllerState& controller_state() {
    static ControllerState s;
    return s;
}

inline void record_event(const std::string& line) {
    const char* r = std::getenv("STAND_IN_RECORD");
    if (r) std::ofstream(r, std::ios::app | std::ios::binary) << line << "\n";
}

// The value of a top-level `key:` line, its quotes taken off ('' read as ').
inline std::string top_level_value(const std::string& config, const std::string& key) {
    std::size_t at = config.rfind(key + ":", 0) == 0 ? 0 : config.find("\n" + key + ":");
    if (at == std::string::npos) return "";
    if (at > 0 || config.rfind(key + ":", 0) != 0) ++at;
    std::string v = config.substr(at + key.size() + 1, config.find('\n', at) - at - key.size() - 1);
    v.erase(0, v.find_first_not_of(' '));
    while (!v.empty() && (v.back() == ' ' || v.back() == '\r')) v.pop_back();
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') {
        v = v.substr(1, v.size() - 2);
        for (auto q = v.find("''"); q != std::string::npos; q = v.find("''", q + 1)) v.erase(q, 1);
    }
    return v;
}

// The first member of the 节点选择 group, as its list names it.
inline std::string first_member(const std::string& config) {
    const auto group = config.find("- name: 节点选择\n");
    if (group == std::string::npos) return "";
    const auto item = config.find("\n      - ", group);
    if (item == std::string::npos) return "";
    return top_level_value("x: " + config.substr(item + 9, config.find('\n', item + 1) - item - 9), "x");
}

// The members of the 节点选择 group, as a JSON array of strings.
inline std::string members_json(const std::string& config) {
    std::string out = "[";
    const auto group = config.find("- name: 节点选择\n");
    const auto list = group == std::string::npos ? group : config.find("    proxies:\n", group);
    for (auto at = list == std::string::npos ? list : config.find('\n', list) + 1;
         at != std::string::npos && config.compare(at, 8, "      - ") == 0;) {
        const auto end = config.find('\n', at);
        const std::string value = top_level_value("x: " + config.substr(at + 8, end - at - 8), "x");
        std::string quoted;
        for (char c : value) quoted += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
        out += (out.size() > 1 ? ",\"" : "\"") + quoted + "\"";
        at = end == std::string::npos ? end : end + 1;
    }
    return out + "]";
}

// A network device that exists, for a text that asks for TUN.
inline std::string existing_device() {
#ifdef _WIN32
    ULONG size = 64 * 1024;
    std::string buffer(size, '\0');
    auto* list = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
    if (::GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, list, &size) != NO_ERROR || list->FriendlyName == nullptr)
        return "";
    const std::wstring name = list->FriendlyName;
    std::string utf8(name.size() * 3 + 1, '\0');
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, name.c_str(), static_cast<int>(name.size()), utf8.data(),
                                        static_cast<int>(utf8.size()), nullptr, nullptr);
    utf8.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return utf8;
#else
    return "lo";
#endif
}

// What GET /configs reports of the TUN device; a failure is logged on
// standard output, which the host sends to the core's log.
inline std::string tun_json(const std::string& config) {
    const bool asked = config.find("\ntun:\n  enable: true") != std::string::npos;
    const char* fail = std::getenv("STAND_IN_TUN");
    if (asked && fail && std::string(fail) == "fail") {
        const char* why = std::getenv("STAND_IN_TUN_ERROR");
        std::printf("time=\"2026-01-01T00:00:00Z\" level=error msg=\"Start TUN listening error: %s\"\n",
                    why ? why : "configure tun interface: device or resource busy");
        std::fflush(stdout);
        return R"({"enable":false,"device":""})";
    }
    return asked ? R"({"enable":true,"device":")" + existing_device() + "\"}" : R"({"enable":false,"device":""})";
}

// A string field of a small JSON body: {"key":"value"}.
inline std::string json_field(const std::string& body, const std::string& key) {
    const auto at = body.find("\"" + key + "\":\"");
    if (at == std::string::npos) return "";
    const auto from = at + key.size() + 4;
    return body.substr(from, body.find('"', from) - from);
}

inline void answer(ControllerSocket c) {
    std::string request;
    char buf[2048];
    while (request.find("\r\n\r\n") == std::string::npos) {
        const int n = static_cast<int>(::recv(c, buf, sizeof buf, 0));
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
    }
    const auto head_end = request.find("\r\n\r\n");
    const auto length_at = request.find("Content-Length: ");
    const std::size_t length =
        length_at == std::string::npos ? 0 : std::strtoul(request.c_str() + length_at + 16, nullptr, 10);
    while (head_end != std::string::npos && request.size() < head_end + 4 + length) {
        const int n = static_cast<int>(::recv(c, buf, sizeof buf, 0));
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
    }
    const std::string body = head_end == std::string::npos ? "" : request.substr(head_end + 4);
    const auto sp = request.find(' ');
    const auto sp2 = request.find(' ', sp + 1);
    const std::string method = sp == std::string::npos ? "" : request.substr(0, sp);
    const std::string target = sp == std::string::npos ? "" : request.substr(sp + 1, sp2 - sp - 1);
    // Every request as it arrives, for a test that tells when the host
    // looked at its core (STAND_IN_REQUESTS names the file).
    if (const char* log = std::getenv("STAND_IN_REQUESTS"))
        std::ofstream(log, std::ios::app | std::ios::binary) << method << " " << target << "\n";
    ControllerState& state = controller_state();
    std::string secret;
    {
        std::lock_guard lock(state.m);
        secret = state.secret;
    }
    const bool refuse = std::getenv("STAND_IN_STEER") && std::string(std::getenv("STAND_IN_STEER")) == "refuse";
    int status = 404;
    std::string reply_body = R"({"message":"Resource not found"})";
    if (!secret.empty() && request.find("\r\nAuthorization: Bearer " + secret + "\r\n") == std::string::npos) {
        status = 401;
        reply_body = R"({"message":"Unauthorized"})";
    } else if (target == "/version") {
        status = 200;
        reply_body = R"({"version":"stand-in"})";
    } else if (target.rfind("/proxies/", 0) == 0 && target.find("/delay?") != std::string::npos) {
        const std::string name = percent_decoded(target.substr(9, target.find("/delay?") - 9));
        const auto t = target.find("timeout=");
        const int timeout = t == std::string::npos ? 0 : std::atoi(target.c_str() + t + 8);
        record_event("delay " + name);  // on arrival, so a test can wait for a probe in flight
        if (name.find("超时") != std::string::npos) {
            std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
            status = 504;
            reply_body = R"({"message":"Timeout"})";
        } else if (name.find("失败") != std::string::npos) {
            status = 503;
            reply_body = R"({"message":"An error occurred in the delay test"})";
        } else if (name.find("缺") == std::string::npos) {
            status = 200;
            reply_body = R"({"delay":42})";
        }
    } else if (target == "/proxies" && method == "GET") {
        status = 200;
        reply_body = R"({"proxies":{}})";
    } else if (target.rfind("/proxies/", 0) == 0 && (method == "PUT" || method == "GET")) {
        std::lock_guard lock(state.m);
        if (method == "GET") {
            status = 200;
            reply_body = "{\"now\":\"" + state.now + "\",\"all\":" + state.members + "}";
        } else if (refuse) {
            status = 500;
        } else {
            state.now = json_field(body, "name");
            record_event("select " + state.now);
            status = 204;
            reply_body.clear();
        }
    } else if (target == "/configs" && (method == "PATCH" || method == "GET")) {
        std::lock_guard lock(state.m);
        if (method == "GET") {
            status = 200;
            reply_body =
                "{\"mode\":\"" + state.mode + "\",\"mixed-port\":" + state.mixed_port + ",\"tun\":" + state.tun + "}";
        } else if (refuse) {
            status = 500;
        } else {
            state.mode = json_field(body, "mode");
            record_event("mode " + state.mode);
            status = 204;
            reply_body.clear();
        }
    } else if (target == "/connections" && method == "GET") {
        status = 200;
        reply_body = R"({"connections":[]})";
    }
    const std::string reply = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\n" +
                              "Content-Length: " + std::to_string(reply_body.size()) + "\r\nConnection: close\r\n\r\n" +
                              reply_body;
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
    {
        ControllerState& state = controller_state();
        std::lock_guard lock(state.m);
        state.secret = top_level_value(config, "secret");
        state.mode = top_level_value(config, "mode");
        state.now = first_member(config);
        state.members = members_json(config);
        state.tun = tun_json(config);
        const std::string mixed = top_level_value(config, "mixed-port");
        state.mixed_port = mixed.empty() || std::getenv("STAND_IN_MIXED_TAKEN") ? "0" : mixed;
        if (!mixed.empty() && std::getenv("STAND_IN_MIXED_TAKEN")) {
            std::printf(
                "time=\"2026-01-01T00:00:00Z\" level=error msg=\"Start Mixed(http+socks) server error: "
                "listen tcp 127.0.0.1:%s: bind: address already in use\"\n",
                mixed.c_str());
            std::fflush(stdout);
        }
    }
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
