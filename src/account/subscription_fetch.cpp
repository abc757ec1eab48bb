#include "account/subscription_fetch.h"

#include <cstring>

#include "platform/utf8.h"

namespace reda::account {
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

// Length of the leading run of ASCII bytes, read eight at a time: most
// subscriptions are ASCII throughout, so little is left for the full check.
std::size_t ascii_prefix(std::string_view s) {
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        if (word & 0x8080808080808080ull) break;
    }
    while (i < s.size() && !(static_cast<unsigned char>(s[i]) & 0x80)) ++i;
    return i;
}

// The body as text: UTF-8 with U+FFFD for every invalid sequence, whatever
// character set the answer names; a leading byte-order mark stays. A body
// that is valid already is taken over without a copy.
std::string body_text(std::string bytes) {
    if (platform::utf8_valid(std::string_view(bytes).substr(ascii_prefix(bytes)))) return bytes;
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
