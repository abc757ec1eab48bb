/*
 * Turns a call on the control interface into one plain HTTP request and hands back what came of
 * it. control_call and control_stream both go through send_control, which adds the secret and
 * sorts failures into timed out or unreachable. The first then reads the body to its end, the
 * second returns the answer still open for its caller to read.
 */
#include "core/controller_client.h"

#include "common/text.h"
#include "net/http_client.h"
#include "net/request_url.h"

namespace reda::core {
namespace {

net::Request::Method method_of(ControlMethod m) {
    switch (m) {
        case ControlMethod::put: return net::Request::Method::put;
        case ControlMethod::patch: return net::Request::Method::patch;
        case ControlMethod::del: return net::Request::Method::del;
        case ControlMethod::get: break;
    }
    return net::Request::Method::get;
}

// Sends one request to the control interface, with its secret, and waits
// for the answer's head.
CoreResult<net::Answer> send_control(const Controller& c, net::Request request, std::chrono::milliseconds limit) {
    auto client = net::HttpClient::build(net::control_profile(limit));
    if (!client) return CoreError{.kind = CoreErrorKind::controller_unreachable};
    // With an empty secret no Authorization header is sent at all.
    if (!c.secret.empty()) request.headers.push_back("Authorization: Bearer " + c.secret);
    auto answer = client->send(request);
    if (!answer)
        return CoreError{.kind = answer.error().timed_out ? CoreErrorKind::controller_timed_out
                                                          : CoreErrorKind::controller_unreachable};
    return std::move(*answer);
}

}  // namespace

CoreResult<ControlAnswer> control_call(const Controller& c, ControlMethod method, const std::string& path,
                                       const std::string& json_body, std::chrono::milliseconds limit) {
    net::Request request;
    request.method = method_of(method);
    // The path goes into the URL as given, so a name in it must already be escaped, as proxy_path
    // does.
    request.url = "http://" + c.address + path;
    if (!json_body.empty()) request.json_body = json_body;
    auto answer = send_control(c, std::move(request), limit);
    if (!answer) return answer.error();
    ControlAnswer out;
    // An HTTP error status is still an answer: a 404 comes back as a ControlAnswer with status
    // 404, not as a CoreError, so callers must look at the status.
    out.status = answer->status();
    auto body = answer->read_text();
    // A body that fails to read leaves `body` empty and keeps the status.
    if (body) out.body = std::move(*body);
    return out;
}

CoreResult<net::Answer> control_stream(const Controller& c, const std::string& path, std::chrono::milliseconds limit,
                                       std::stop_token stop) {
    return send_control(c, {.url = "http://" + c.address + path, .stop = std::move(stop)}, limit);
}

std::string proxy_path(std::string_view name) { return "/proxies/" + net::url_escaped(name); }

}  // namespace reda::core
