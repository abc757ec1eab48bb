#include "core/controller_client.h"

#include <thread>

#include "common/text.h"
#include "net/http_client.h"
#include "net/request_url.h"

namespace reda::core {
namespace {

// A configuration value without its blanks and without one pair of quotes.
std::string unquoted(std::string_view t) {
    t = trim(t);
    if (t.size() >= 2 && (t.front() == '\'' || t.front() == '"') && t.back() == t.front())
        t = t.substr(1, t.size() - 2);
    return std::string(t);
}

net::Request::Method method_of(ControlMethod m) {
    switch (m) {
        case ControlMethod::put: return net::Request::Method::put;
        case ControlMethod::patch: return net::Request::Method::patch;
        case ControlMethod::del: return net::Request::Method::del;
        case ControlMethod::get: break;
    }
    return net::Request::Method::get;
}

}  // namespace

std::optional<Controller> controller_of(std::string_view config) {
    Controller c;
    std::size_t at = 0;
    while (at <= config.size()) {
        auto lf = config.find('\n', at);
        std::string_view line = config.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at);
        if (line.rfind("external-controller:", 0) == 0) c.address = unquoted(line.substr(20));
        if (line.rfind("secret:", 0) == 0) c.secret = unquoted(line.substr(7));
        if (lf == std::string_view::npos) break;
        at = lf + 1;
    }
    if (c.address.empty()) return std::nullopt;
    // An address on every interface is reached on loopback.
    if (c.address.rfind(":", 0) == 0) c.address = "127.0.0.1" + c.address;
    if (c.address.rfind("0.0.0.0:", 0) == 0) c.address = "127.0.0.1" + c.address.substr(7);
    return c;
}

Result<ControlAnswer> control_call(const Controller& c, ControlMethod method, const std::string& path,
                                   const std::string& json_body, std::chrono::milliseconds limit) {
    auto client = net::HttpClient::build(net::control_profile(limit));
    if (!client) return Error{client.error().text()};
    net::Request request;
    request.method = method_of(method);
    request.url = "http://" + c.address + path;
    if (!json_body.empty()) request.json_body = json_body;
    if (!c.secret.empty()) request.headers.push_back("Authorization: Bearer " + c.secret);
    auto answer = client->send(request);
    if (!answer) return Error{answer.error().text()};
    ControlAnswer out;
    out.status = answer->status();
    auto body = answer->read_text();
    if (body) out.body = std::move(*body);
    return out;
}

bool controller_answers(const Controller& c, std::chrono::milliseconds limit) {
    auto answer = control_call(c, ControlMethod::get, "/version", {}, limit);
    return answer && answer->status == 200;
}

Readiness wait_for_controller(const Controller& c, std::chrono::steady_clock::duration limit,
                              const std::function<bool()>& interrupted, const std::function<bool()>& core_gone) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!controller_answers(c)) {
        if (interrupted()) return Readiness::interrupted;
        if (core_gone() || std::chrono::steady_clock::now() >= deadline) return Readiness::gave_up;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Readiness::ready;
}

std::string proxy_path(std::string_view name) { return "/proxies/" + net::url_escaped(name); }

}  // namespace reda::core
