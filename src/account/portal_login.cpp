#include "account/portal_login.h"

#include <array>

#include "common/json_string.h"
#include "common/text.h"
#include "platform/utf8.h"

namespace reda::account {

using net::HttpClient;
using net::Request;
namespace {

constexpr std::array<std::string_view, 6> kKeys = {"ok", "id", "account", "url", "subscription_url", "message"};

// Appends the text as a JSON string. Written straight into the body rather
// than through a JSON value so that no copy of the password is left behind in
// memory we do not wipe.
void append_json_string(std::string& out, std::string_view text) {
    write_json_string(text, [&](std::string_view piece) { out.append(piece); });
}

// {"account":…,"password":…}, compact. Text that is not UTF-8 (only a direct
// caller can pass such) is made UTF-8 the lossy way first.
std::string login_body(std::string_view account, std::string_view password) {
    std::string a = platform::utf8_valid(account) ? std::string() : platform::utf8_lossy(account);
    std::string p = platform::utf8_valid(password) ? std::string() : platform::utf8_lossy(password);
    std::string body;
    body.reserve(32 + 2 * (account.size() + password.size()));
    body += "{\"account\":";
    append_json_string(body, a.empty() ? account : std::string_view(a));
    body += ",\"password\":";
    append_json_string(body, p.empty() ? password : std::string_view(p));
    body += '}';
    wipe_secret(p);
    return body;
}

using Json = nlohmann::json;

// A 2xx answer whose body could not be read as a login record: late, broken
// off, or (reported as not decodable) no record at all.
AccountError unreadable_answer(net::ClientError cause) {
    return {.kind = AccountErrorKind::login_answer, .cause = std::move(cause)};
}

// Reads the answer event by event, so a key given twice is seen (a parsed
// object would keep only one of them) and nothing but the six fields is
// built.
class LoginAnswerReader : public nlohmann::json_sax<Json> {
public:
    CustomerLoginResult record;

    bool complete() const {
        for (bool s : seen_)
            if (!s) return false;
        return true;
    }

    bool null() override { return other_value(); }
    bool boolean(bool v) override {
        if (depth_ == 1 && pending_ == 0) {
            record.ok = v;
            pending_ = -1;
            return true;
        }
        return other_value();
    }
    bool number_integer(number_integer_t) override { return other_value(); }
    bool number_unsigned(number_unsigned_t) override { return other_value(); }
    bool number_float(number_float_t, const string_t&) override { return other_value(); }
    bool binary(binary_t&) override { return other_value(); }
    bool string(string_t& v) override {
        if (depth_ == 1 && pending_ > 0) {
            field(pending_) = std::move(v);
            pending_ = -1;
            return true;
        }
        return other_value();
    }
    bool start_object(std::size_t) override { return open(); }
    bool start_array(std::size_t) override { return depth_ > 0 && open(); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override {
        if (depth_ != 1) return true;
        pending_ = -1;
        for (std::size_t i = 0; i < kKeys.size(); ++i) {
            if (k == kKeys[i]) {
                if (seen_[i]) return false;  // a key given twice
                seen_[i] = true;
                pending_ = static_cast<int>(i);
            }
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    std::string& field(int i) {
        switch (i) {
            case 1: return record.id;
            case 2: return record.account;
            case 3: return record.url;
            case 4: return record.subscription_url;
            default: return record.message;
        }
    }
    // A value that is not the expected type of a pending field, or a value
    // standing alone instead of an object.
    bool other_value() { return depth_ > 0 && !(depth_ == 1 && pending_ >= 0); }
    bool open() {
        if (depth_ == 0 && started_) return false;
        if (depth_ == 1 && pending_ >= 0) return false;
        started_ = true;
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    int depth_ = 0;
    bool started_ = false;
    int pending_ = -1;
    std::array<bool, 6> seen_{};
};

}  // namespace

nlohmann::ordered_json to_json(const CustomerLoginResult& r) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["ok"] = r.ok;
    j["id"] = r.id;
    j["account"] = r.account;
    j["url"] = r.url;
    j["subscription_url"] = r.subscription_url;
    j["message"] = r.message;
    // What came of it, for the page to decide by: a login the portal turned
    // down is refused.
    j["kind"] = r.ok ? "ok" : "refused";
    return j;
}

std::optional<CustomerLoginResult> read_login_answer(std::string_view body) {
    // The reader below would skip a byte-order mark; it is no white space.
    if (body.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
    LoginAnswerReader reader;
    bool parsed = false;
    try {
        parsed = Json::sax_parse(body, &reader, nlohmann::json::input_format_t::json, /*strict=*/true);
    } catch (...) {
        parsed = false;
    }
    if (!parsed || !reader.complete()) return std::nullopt;
    return std::move(reader.record);
}

std::string login_endpoint(std::string_view base_url) {
    while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
    return std::string(base_url) + "/api/app/login";
}

AccountResult<CustomerLoginResult> customer_portal_login(std::string_view baseUrl, std::string_view account,
                                                         std::string_view password) {
    return customer_portal_login(net::login_profile(), baseUrl, account, password);
}

AccountResult<CustomerLoginResult> customer_portal_login(const net::ClientProfile& profile, std::string_view baseUrl,
                                                         std::string_view account, std::string_view password) {
    auto client = HttpClient::build(profile);
    if (!client) return exchange_failed(client.error());

    Request request{
        .method = Request::Method::post, .url = login_endpoint(baseUrl), .json_body = login_body(account, password)};
    auto answer = client->send(request);
    wipe_secret(*request.json_body);
    if (!answer) return exchange_failed(answer.error());

    const auto status = answer->status();
    if (status < 200 || status > 299)
        return CustomerLoginResult{.account = std::string(account),
                                   .message = "登录失败：HTTP " + std::to_string(status)};
    auto body = answer->read_body();
    if (!body) return unreadable_answer(body.error());
    auto record = read_login_answer(*body);
    wipe_secret(*body);  // it may hold the customer's token
    if (!record) return unreadable_answer({.kind = net::ClientErrorKind::decode});
    return std::move(*record);
}

}  // namespace reda::account
