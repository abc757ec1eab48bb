// The customer portal login: posts the account and password to the portal's
// login endpoint and hands its answer back as a CustomerLoginResult. Nothing
// of a login is kept: no token, no cookie, no copy of the password.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "account/account_error.h"
#include "net/http_client.h"

namespace reda::account {

struct CustomerLoginResult {
    bool ok = false;
    std::string id{};
    std::string account{};
    std::string url{};
    std::string subscription_url{};
    std::string message{};
};

// The record as the page receives it: the six keys in this order, and the
// kind the page decides by.
nlohmann::ordered_json to_json(const CustomerLoginResult& r);

// The strict reader of the portal's answer: exactly one JSON value (white
// space around it allowed), an object holding each of the six keys exactly
// once, "ok" a boolean and the other five strings; other keys are dropped.
// Nothing when the body breaks any of these rules.
std::optional<CustomerLoginResult> read_login_answer(std::string_view body);

// baseUrl without its trailing "/" characters, followed by "/api/app/login".
std::string login_endpoint(std::string_view base_url);

// The command: the login profile, one POST, the answer as a record. Fails
// as an exchange when the client does, or as a login answer when a 2xx
// answer's body is late, broken off or not a login record.
AccountResult<CustomerLoginResult> customer_portal_login(std::string_view baseUrl, std::string_view account,
                                                         std::string_view password);

// The same exchange with another client profile (tests shorten the time-out).
AccountResult<CustomerLoginResult> customer_portal_login(const net::ClientProfile& profile, std::string_view baseUrl,
                                                         std::string_view account, std::string_view password);

}  // namespace reda::account
