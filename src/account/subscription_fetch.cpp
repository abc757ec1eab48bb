#include "account/subscription_fetch.h"

namespace reda::account {

using net::HttpClient;
using net::Request;
namespace {

template <class R>
nlohmann::ordered_json record(R&& r) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["ok"] = r.ok;
    j["status"] = r.status;
    j["profile_title"] = std::forward<R>(r).profile_title;
    j["text"] = nullptr;
    j["message"] = std::forward<R>(r).message;
    // The text goes in once every key has its place: growing the key list
    // after it would copy the whole subscription.
    j["text"] = std::forward<R>(r).text;
    return j;
}

}  // namespace

nlohmann::ordered_json to_json(const SubscriptionFetchResult& r) { return record(r); }
nlohmann::ordered_json to_json(SubscriptionFetchResult&& r) { return record(std::move(r)); }

std::string profile_title_from(const std::optional<std::string>& header) {
    if (header && net::printable_header_value(*header)) return *header;
    return "Didedu";
}

Result<SubscriptionFetchResult> fetch_subscription(std::string_view url) {
    return fetch_subscription(net::download_profile(), url);
}

Result<SubscriptionFetchResult> fetch_subscription(const net::ClientProfile& profile, std::string_view url) {
    auto client = HttpClient::build(profile);
    if (!client) return Error{client.error()};
    Request request;
    request.url = std::string(url);
    auto answer = client->send(request);
    if (!answer) return Error{answer.error()};

    SubscriptionFetchResult r;
    r.status = answer->status();
    r.ok = r.status >= 200 && r.status <= 299;
    r.profile_title = profile_title_from(answer->header("profile-title"));
    auto text = answer->read_text();
    if (!text) return Error{text.error()};
    r.text = std::move(*text);
    r.message = "订阅请求完成：HTTP " + std::to_string(r.status);
    return r;
}

}  // namespace reda::account
