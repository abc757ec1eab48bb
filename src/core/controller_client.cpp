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

}  // namespace

CoreResult<ControlAnswer> control_call(const Controller& c, ControlMethod method, const std::string& path,
                                       const std::string& json_body, std::chrono::milliseconds limit) {
    auto client = net::HttpClient::build(net::control_profile(limit));
    if (!client) return CoreError{.kind = CoreErrorKind::controller_unreachable};
    net::Request request;
    request.method = method_of(method);
    request.url = "http://" + c.address + path;
    if (!json_body.empty()) request.json_body = json_body;
    if (!c.secret.empty()) request.headers.push_back("Authorization: Bearer " + c.secret);
    auto answer = client->send(request);
    if (!answer)
        return CoreError{.kind = answer.error().timed_out ? CoreErrorKind::controller_timed_out
                                                          : CoreErrorKind::controller_unreachable};
    ControlAnswer out;
    out.status = answer->status();
    auto body = answer->read_text();
    if (body) out.body = std::move(*body);
    return out;
}

std::string proxy_path(std::string_view name) { return "/proxies/" + net::url_escaped(name); }

}  // namespace reda::core
