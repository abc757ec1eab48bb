// The HTTP client's tests make one exchange the way its callers do: send,
// then read the body as text.
#pragma once

#include <cstdint>
#include <string>

#include "client_fixture.h"
#include "net/http_client.h"

namespace reda::test {

struct Reply {
    std::uint16_t status = 0;
    std::string text;
};

inline net::ClientResult<Reply> exchange(const net::ClientProfile& profile, const net::Request& request) {
    auto client = net::HttpClient::build(profile);
    if (!client) return client.error();
    auto answer = client->send(request);
    if (!answer) return answer.error();
    auto text = answer->read_text();
    if (!text) return text.error();
    return Reply{.status = answer->status(), .text = std::move(*text)};
}

// A GET with the download profile, redirects followed.
inline net::ClientResult<Reply> get(const std::string& url,
                                    const net::ClientProfile& profile = net::download_profile()) {
    return exchange(profile, {.url = url});
}

// A POST of a JSON body with the login profile.
inline net::ClientResult<Reply> post(const std::string& url, const std::string& json,
                                     const net::ClientProfile& profile = net::login_profile()) {
    return exchange(profile, {.method = net::Request::Method::post, .url = url, .json_body = json});
}

}  // namespace reda::test
