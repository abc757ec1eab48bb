// The host's HTTP client: one place that builds a client from a fixed
// profile, makes one exchange with it, and reports every failure as a
// ClientError (client_error.h).
//
// The profile is the same for every request apart from its three settings:
// "user-agent" and "accept: */*" are sent, "accept-encoding" is not and no
// content coding is undone; HTTP/1.1 only (ALPN offers "http/1.1"); http and
// https only, redirect targets included; TLS 1.2 at least, the server's
// certificate and host name verified against the embedded public roots and
// nothing else; no cookies; proxies only from the conventional variables
// (proxy_env.h). A client lives for one exchange: nothing is kept or reused
// across calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "net/trust_roots.h"
#include "net/client_error.h"

namespace reda::net {

struct ClientProfile {
    std::string user_agent;
    // Bounds the wait for the final answer's head (redirects, name
    // resolution, connecting, TLS and sending included), and again, counted
    // afresh from the head's arrival, the reading of the whole body.
    std::chrono::milliseconds timeout;
    // Redirects followed in one chain; 0 returns a 3xx answer as the answer.
    int max_redirects = 0;
    // Never through a proxy, whatever the environment says: for the core's
    // control interface on loopback.
    bool direct = false;
};

ClientProfile login_profile();     // 15 s, redirects not followed
ClientProfile download_profile();  // 20 s, up to 10 redirects
// The core's control interface: direct, no redirects, the given time-out.
ClientProfile control_profile(std::chrono::milliseconds timeout);

struct Request {
    // put, patch and del are for the core's control interface.
    enum class Method { get, post, put, patch, del };
    Method method = Method::get;
    std::string url{};
    // Sent as an "application/json" body when set (POST, PUT, PATCH).
    std::optional<std::string> json_body{};
    // Further request headers, each "Name: value".
    std::vector<std::string> headers{};
    // A stop asked for here ends the exchange at once, wherever it waits: as
    // a send error before the head, as a body error after it.
    std::stop_token stop{};
};

// What came of an answer's body since the last read_piece.
struct BodyPiece {
    std::string bytes;
    bool complete = false;  // the body has ended: nothing more will come
};

struct Transfer;

// The final answer once its status line and headers have arrived. The body
// is read, if at all, with read_body or read_text; dropping the answer closes the
// connection.
class Answer {
public:
    explicit Answer(std::unique_ptr<Transfer> t);
    Answer(Answer&&) noexcept;
    Answer& operator=(Answer&&) noexcept;
    ~Answer();

    std::uint16_t status() const;
    // The first value of the header, its name compared without regard to
    // case, as libcurl keeps it: surrounding white space aside, folded lines
    // joined.
    std::optional<std::string> header(std::string_view name) const;
    // The whole body, within the profile's time-out counted from the head's
    // arrival: a decode error when late, a body error when the transfer
    // breaks off.
    ClientResult<std::string> read_body();
    // The same as text: UTF-8 with U+FFFD for every malformed sequence,
    // whatever character set the answer names; a leading byte-order mark
    // stays. The check runs on each piece as it arrives, while it is still in
    // the cache, so a valid body is handed over as it is.
    ClientResult<std::string> read_text();
    // For a body that goes on as long as the server likes: waits at most
    // `within` for more of it, not bounded by the profile's time-out, and
    // hands over what came (nothing when nothing came in time); a body error
    // when the transfer breaks off or its stop is asked for.
    ClientResult<BodyPiece> read_piece(std::chrono::milliseconds within);

private:
    std::unique_ptr<Transfer> t_;
};

class HttpClient {
public:
    // Fails with a builder error when the HTTP machinery cannot be set up.
    static ClientResult<HttpClient> build(ClientProfile profile);

    // Sends the request and waits for the head of the final answer.
    ClientResult<Answer> send(const Request& request);

private:
    HttpClient(ClientProfile profile, TrustList trust);
    ClientProfile profile_;
    TrustList trust_;  // PEM roots handed to the TLS library
};

// Closes the client until allow_exchanges(): every exchange running now
// fails at once as a send or body error, and every exchange started
// afterwards fails before it sends anything. At a host's end, so no thread
// waits out a slow server, not even one whose exchange began just after the
// close.
void abandon_exchanges();
// Opens the client again: at a host's start, in case an earlier host of the
// same process closed it. Open from the process's start.
void allow_exchanges();

// Every byte a tab or in 0x20 to 0x7E: a header value usable as text.
bool printable_header_value(std::string_view value);

}  // namespace reda::net
