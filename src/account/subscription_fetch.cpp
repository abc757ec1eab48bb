#include "account/subscription_fetch.h"

#include "platform/utf8.h"

namespace reda::account {
namespace {

template <class R>
nlohmann::ordered_json record(R&& r) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["ok"] = r.ok;
    j["status"] = r.status;
    j["profile_title"] = std::forward<R>(r).profile_title;
    j["text"] = std::forward<R>(r).text;
    j["message"] = std::forward<R>(r).message;
    return j;
}

// The body as text: UTF-8 with U+FFFD for every invalid sequence, whatever
// character set the answer names; a leading byte-order mark stays. A body
// that is valid already is taken over without a copy.
std::string body_text(std::string bytes) {
    if (platform::utf8_valid(bytes)) return bytes;
    std::string text = platform::utf8_lossy(bytes);
    std::string().swap(bytes);
    return text;
}

}  // namespace

nlohmann::ordered_json to_json(const SubscriptionFetchResult& r) { return record(r); }
nlohmann::ordered_json to_json(SubscriptionFetchResult&& r) { return record(std::move(r)); }

std::string profile_title_from(const std::optional<std::string>& header) {
    if (header && printable_header_value(*header)) return *header;
    return "Didedu";
}

Result<SubscriptionFetchResult> fetch_subscription(std::string_view url) {
    return fetch_subscription(download_profile(), url);
}

Result<SubscriptionFetchResult> fetch_subscription(const ClientProfile& profile, std::string_view url) {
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
    auto body = answer->read_body();
    if (!body) return Error{body.error()};
    r.text = body_text(std::move(*body));
    r.message = "订阅请求完成：HTTP " + std::to_string(r.status);
    return r;
}

}  // namespace reda::account
