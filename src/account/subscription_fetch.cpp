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
    // What came of it, for the page to decide by: a download the server
    // refused is its status's failure.
    j["kind"] = r.ok ? "ok" : "http_status";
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

AccountResult<SubscriptionFetchResult> fetch_subscription(std::string_view url) {
    return fetch_subscription(net::download_profile(), url);
}

AccountResult<SubscriptionFetchResult> fetch_subscription(const net::ClientProfile& profile, std::string_view url) {
    auto client = HttpClient::build(profile);
    if (!client) return exchange_failed(client.error());
    auto answer = client->send(Request{.url = std::string(url)});
    if (!answer) return exchange_failed(answer.error());

    const std::uint16_t status = answer->status();
    std::string title = profile_title_from(answer->header("profile-title"));
    auto text = answer->read_text();
    if (!text) return exchange_failed(text.error());
    return SubscriptionFetchResult{.ok = status >= 200 && status <= 299,
                                   .status = status,
                                   .profile_title = std::move(title),
                                   .text = std::move(*text),
                                   .message = "订阅请求完成：HTTP " + std::to_string(status)};
}

}  // namespace reda::account
