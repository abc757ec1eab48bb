// The subscription download: one GET of the URL the page gives, answered
// with the status, the "profile-title" header and the whole body as text.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "account/account_error.h"
#include "net/http_client.h"

namespace reda::account {

struct SubscriptionFetchResult {
    bool ok = false;
    std::uint16_t status = 0;
    std::string profile_title{};
    std::string text{};
    std::string message{};
};

// The record as the page receives it: the five keys in this order, with the
// kind the page decides by before the text. The
// second form moves the (possibly large) text instead of copying it.
nlohmann::ordered_json to_json(const SubscriptionFetchResult& r);
nlohmann::ordered_json to_json(SubscriptionFetchResult&& r);

// The title shown for a subscription: the header value when every byte is a
// tab or printable ASCII, else "Didedu".
std::string profile_title_from(const std::optional<std::string>& header);

// The command: the download profile, redirects followed, any status
// returned as a record. Fails as an exchange when the client does.
AccountResult<SubscriptionFetchResult> fetch_subscription(std::string_view url);

// The same download with another client profile (tests shorten the time-out).
AccountResult<SubscriptionFetchResult> fetch_subscription(const net::ClientProfile& profile, std::string_view url);

}  // namespace reda::account
