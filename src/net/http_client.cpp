#include "net/http_client.h"

#include <atomic>
#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "net/proxy_env.h"
#include "net/request_url.h"
#include "common/product.h"
#include "common/text.h"
#include "platform/system.h"
#include "platform/utf8.h"

namespace reda::net {

using Clock = std::chrono::steady_clock;

ClientProfile login_profile() {
    return {.user_agent = std::string(product::user_agent), .timeout = std::chrono::seconds(15)};
}
ClientProfile download_profile() {
    return {.user_agent = std::string(product::user_agent), .timeout = std::chrono::seconds(20), .max_redirects = 10};
}
ClientProfile control_profile(std::chrono::milliseconds timeout) {
    return {.user_agent = std::string(product::user_agent), .timeout = timeout, .direct = true};
}

bool printable_header_value(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c <= 0x7E);
    });
}

namespace {

// The library is set up once per process; setting it up is thread-safe in
// the versions we build with, and it is never torn down.
bool library_ready() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// Bodies announce their length; room for it is made up front, within reason.
constexpr std::size_t kMaxReserve = std::size_t{256} << 20;
// Receive buffer: four times the library's default, so a body of many
// megabytes takes a few hundred receive calls rather than thousands, while
// each piece is still in the cache when it is copied and checked, and a small
// body does not pay for touching a large fresh buffer.
constexpr long kReceiveBuffer = 64L * 1024;

}  // namespace

// Set by abandon_exchanges(), until allow_exchanges(): meanwhile every
// transfer fails at its next step, one already running as well as one created
// afterwards.
static std::atomic<bool> closed{false};

// One request in flight: its handles, what has come back, and where the
// waiting stands. Owned by send() until the head arrives, then by the Answer.
// The exchanges in flight, so that closing the client wakes each one's wait.
static std::mutex live_lock;
static std::vector<CURLM*> live;

static void enlist(CURLM* multi) {
    std::lock_guard<std::mutex> hold(live_lock);
    live.push_back(multi);
}
static void delist(CURLM* multi) {
    std::lock_guard<std::mutex> hold(live_lock);
    live.erase(std::remove(live.begin(), live.end(), multi), live.end());
}

struct Transfer {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* request_headers = nullptr;
    std::string request_body;
    TrustList trust;  // the library reads the roots in place, for as long as the handle lives

    bool head_done = false;
    Clock::time_point head_time;
    long status = 0;
    std::string body;
    std::size_t text_checked = 0;  // leading bytes of the body known to be well-formed UTF-8
    bool text_malformed = false;
    bool finished = false;
    CURLcode result = CURLE_OK;
    std::chrono::milliseconds timeout{0};

    // A stop asked for from another thread wakes the wait at once.
    struct Wake {
        CURLM* multi;
        void operator()() const noexcept { curl_multi_wakeup(multi); }
    };
    std::stop_token stop;
    std::optional<std::stop_callback<Wake>> waker;

    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer() {
        // First: a stop or an abandonment from now on finds no handle to wake.
        waker.reset();
        if (multi) delist(multi);
        if (multi && easy) curl_multi_remove_handle(multi, easy);
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
        curl_slist_free_all(request_headers);
        wipe_secret(request_body);
    }

    // The first value of the final answer's header of that name, as the
    // library keeps it: its own headers only, not a proxy's, an interim
    // answer's or the trailers.
    std::optional<std::string> header(std::string_view name) const {
        curl_header* h = nullptr;
        if (curl_easy_header(easy, std::string(name).c_str(), 0, CURLH_HEADER, -1, &h) != CURLHE_OK || !h)
            return std::nullopt;
        return std::string(h->value);
    }

    // The library parses and keeps every header line itself; only the blank
    // line that ends a head is of interest here, to know when the final
    // answer's head is complete (interim 1xx answers are not the answer).
    static size_t on_header(char* data, size_t size, size_t count, void* self) noexcept {
        const size_t len = size * count;
        auto* t = static_cast<Transfer*>(self);
        if (len > 0 && (data[0] == '\r' || data[0] == '\n') && !t->head_done) t->end_of_head();
        return len;
    }

    static size_t on_body(char* data, size_t size, size_t count, void* self) noexcept {
        const size_t len = size * count;
        try {
            auto* t = static_cast<Transfer*>(self);
            t->body.append(data, len);
            if (!t->text_malformed) {
                const auto checked = platform::utf8_valid_prefix(std::string_view(t->body).substr(t->text_checked));
                t->text_checked += checked.length;
                t->text_malformed = checked.malformed;
            }
            return len;
        } catch (...) {
            return 0;  // out of memory: the transfer fails
        }
    }

private:
    void end_of_head() noexcept {
        if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status < 200) return;
        head_done = true;
        head_time = Clock::now();
        // Room for an announced body is made up front, within reason; the
        // library gives the length only when it will hold to it (no
        // chunked coding).
        curl_off_t length = -1;
        if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length <= 0) return;
        const auto wanted = std::min(static_cast<std::uint64_t>(length), static_cast<std::uint64_t>(kMaxReserve));
        try {
            if (wanted > body.capacity()) {
                body.reserve(static_cast<std::size_t>(wanted));
                platform::advise_bulk_fill(body.data(), body.capacity());
            }
        } catch (...) {
            // Only a head start: the body still grows as it arrives.
        }
    }
};

namespace {

enum class Wait { reached, failed, late };

// Drives the transfer until `goal` holds, it ends without reaching it, or the
// deadline passes.
template <class Goal>
Wait drive(Transfer& t, Clock::time_point deadline, Goal goal) {
    for (;;) {
        // Checked before the first step too, so a transfer created after the
        // close never sends a byte.
        if (closed.load() || t.stop.stop_requested()) return Wait::failed;
        int running = 0;
        if (curl_multi_perform(t.multi, &running) != CURLM_OK) return Wait::failed;
        int queued = 0;
        while (CURLMsg* m = curl_multi_info_read(t.multi, &queued)) {
            if (m->msg == CURLMSG_DONE) {
                t.finished = true;
                t.result = m->data.result;
            }
        }
        if (goal(t)) return Wait::reached;
        if (t.finished) return Wait::failed;
        const auto now = Clock::now();
        if (now >= deadline) return Wait::late;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        // The library shortens the wait to its own next timer when sooner. An
        // abandoned or stopped exchange is woken at once (the wake lasts until
        // the next wait, should it come before one); a wake the library could
        // not give is made up for within a second.
        curl_multi_poll(t.multi, nullptr, 0, static_cast<int>(std::clamp<long long>(left, 1, 1000)), nullptr);
    }
}

}  // namespace

void abandon_exchanges() {
    closed.store(true);
    std::lock_guard<std::mutex> hold(live_lock);
    for (CURLM* multi : live) curl_multi_wakeup(multi);
}
void allow_exchanges() { closed.store(false); }

namespace {

bool followed_status(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

template <class T>
bool set(CURL* e, CURLoption o, T v) {
    return curl_easy_setopt(e, o, v) == CURLE_OK;
}

// Clears a CA directory setting. A TLS library without CA directories
// (Schannel) refuses the option as not built in: there is nothing to clear.
bool clear_ca_path(CURL* e, CURLoption o) {
    const CURLcode rc = curl_easy_setopt(e, o, static_cast<char*>(nullptr));
    return rc == CURLE_OK || rc == CURLE_NOT_BUILT_IN;
}

// Starts one request of a chain; nothing when the library refuses a setting.
std::unique_ptr<Transfer> start(const ClientProfile& profile, const TrustList& trust, const RequestUrl& url,
                                Request::Method method, const std::optional<std::string>& json_body,
                                const std::vector<std::string>& headers, const std::stop_token& stop) {
    auto t = std::make_unique<Transfer>();
    t->timeout = profile.timeout;
    t->trust = trust;
    t->multi = curl_multi_init();
    t->easy = curl_easy_init();
    if (!t->multi || !t->easy) return nullptr;
    enlist(t->multi);
    CURL* e = t->easy;

    // "Expect:" keeps the library from holding a body back for a 100 answer.
    auto add_header = [&](const char* h) {
        curl_slist* longer = curl_slist_append(t->request_headers, h);
        if (longer) t->request_headers = longer;
        return longer != nullptr;
    };
    if (!add_header("Accept: */*") || !add_header("Expect:") ||
        (json_body && !add_header("Content-Type: application/json")))
        return nullptr;
    for (const auto& h : headers)
        if (!add_header(h.c_str())) return nullptr;

    // The library copies the roots into every connection that may speak TLS
    // (some 200 KB, twice with the proxy's), which costs more than a small
    // download: they are handed over only to a connection that needs them.
    curl_blob roots{};
    roots.data = const_cast<char*>(t->trust.pem.data());
    roots.len = t->trust.pem.size();
    roots.flags = CURL_BLOB_NOCOPY;
    const std::string proxy = profile.direct ? std::string() : proxy_for(url);
    const auto proxy_scheme_end = proxy.find("://");
    const bool proxy_tls = proxy_scheme_end != std::string::npos &&
                           ascii_iequals(std::string_view(proxy).substr(0, proxy_scheme_end), "https");
    auto set_roots = [&](CURLoption o, bool needed) { return !needed || set(e, o, &roots); };

    bool ok = set(e, CURLOPT_URL, url.text.c_str()) && set(e, CURLOPT_PROTOCOLS_STR, "http,https") &&
              set(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") && set(e, CURLOPT_FOLLOWLOCATION, 0L) &&
              set(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) &&
              set(e, CURLOPT_USERAGENT, profile.user_agent.c_str()) && set(e, CURLOPT_HTTPHEADER, t->request_headers) &&
              set(e, CURLOPT_HTTP_CONTENT_DECODING, 0L) && set(e, CURLOPT_NOSIGNAL, 1L) &&
              set(e, CURLOPT_SSL_SESSIONID_CACHE, 0L) && set(e, CURLOPT_BUFFERSIZE, kReceiveBuffer) &&
              // TLS: 1.2 or later, verified against our roots only; the
              // library's built-in bundle file and directory are cleared.
              set(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) &&
              set(e, CURLOPT_SSL_VERIFYPEER, 1L) && set(e, CURLOPT_SSL_VERIFYHOST, 2L) &&
              set(e, CURLOPT_CAINFO, static_cast<char*>(nullptr)) && clear_ca_path(e, CURLOPT_CAPATH) &&
              set_roots(CURLOPT_CAINFO_BLOB, url.scheme == "https") &&
              // The same rules for a proxy spoken to over TLS.
              set(e, CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) &&
              set(e, CURLOPT_PROXY_SSL_VERIFYPEER, 1L) && set(e, CURLOPT_PROXY_SSL_VERIFYHOST, 2L) &&
              set(e, CURLOPT_PROXY_CAINFO, static_cast<char*>(nullptr)) && clear_ca_path(e, CURLOPT_PROXY_CAPATH) &&
              set_roots(CURLOPT_PROXY_CAINFO_BLOB, proxy_tls) &&
              // The proxy is chosen here; an explicit (possibly empty) proxy
              // and no-proxy list keep the library from reading the
              // environment by its own rules.
              set(e, CURLOPT_PROXY, proxy.c_str()) && set(e, CURLOPT_NOPROXY, "") &&
              set(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) && set(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header) &&
              set(e, CURLOPT_HEADERDATA, t.get()) && set(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body) &&
              set(e, CURLOPT_WRITEDATA, t.get());
    const bool with_body =
        method == Request::Method::post || method == Request::Method::put || method == Request::Method::patch;
    if (ok && with_body) {
        t->request_body = json_body.value_or("");
        ok = set(e, CURLOPT_POST, 1L) && set(e, CURLOPT_POSTFIELDS, t->request_body.data()) &&
             set(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->request_body.size()));
    }
    if (ok && method == Request::Method::put) ok = set(e, CURLOPT_CUSTOMREQUEST, "PUT");
    if (ok && method == Request::Method::patch) ok = set(e, CURLOPT_CUSTOMREQUEST, "PATCH");
    if (ok && method == Request::Method::del) ok = set(e, CURLOPT_CUSTOMREQUEST, "DELETE");
    if (!ok || curl_multi_add_handle(t->multi, e) != CURLM_OK) return nullptr;
    t->stop = stop;
    if (stop.stop_possible()) t->waker.emplace(stop, Transfer::Wake{t->multi});
    return t;
}

}  // namespace

Answer::Answer(std::unique_ptr<Transfer> t) : t_(std::move(t)) {}
Answer::Answer(Answer&&) noexcept = default;
Answer& Answer::operator=(Answer&&) noexcept = default;
Answer::~Answer() = default;

std::uint16_t Answer::status() const { return static_cast<std::uint16_t>(t_->status); }

std::optional<std::string> Answer::header(std::string_view name) const { return t_->header(name); }

ClientResult<std::string> Answer::read_body() {
    const auto deadline = t_->head_time + t_->timeout;
    const Wait w = drive(*t_, deadline, [](const Transfer& t) { return t.finished; });
    if (w == Wait::late) return ClientError{.kind = ClientErrorKind::decode};
    if (w != Wait::reached || t_->result != CURLE_OK) return ClientError{.kind = ClientErrorKind::body};
    return std::move(t_->body);
}

ClientResult<std::string> Answer::read_text() {
    auto body = read_body();
    if (!body || t_->text_checked == body->size()) return body;
    std::string text = platform::utf8_lossy(*body);
    std::string().swap(*body);
    return text;
}

ClientResult<BodyPiece> Answer::read_piece(std::chrono::milliseconds within) {
    const Wait w = drive(*t_, Clock::now() + within, [](const Transfer& t) { return !t.body.empty(); });
    // Bytes that came before a break are handed over first; the break is
    // told by the next call.
    const bool broke = t_->finished && t_->result != CURLE_OK;
    if ((w == Wait::failed && !t_->finished) || (broke && t_->body.empty()))
        return ClientError{.kind = ClientErrorKind::body};
    BodyPiece piece{.bytes = std::move(t_->body), .complete = t_->finished && !broke};
    t_->body.clear();
    t_->text_checked = 0;
    t_->text_malformed = false;
    return piece;
}

HttpClient::HttpClient(ClientProfile profile, TrustList trust)
    : profile_(std::move(profile)), trust_(std::move(trust)) {}

ClientResult<HttpClient> HttpClient::build(ClientProfile profile) {
    const ClientError unusable{.kind = ClientErrorKind::builder};
    if (!library_ready() || profile.timeout.count() <= 0 || profile.max_redirects < 0) return unusable;
    TrustList trust = trust_list();
    if (trust.pem.empty()) return unusable;
    return HttpClient(std::move(profile), std::move(trust));
}

ClientResult<Answer> HttpClient::send(const Request& request) {
    auto parsed = parse_request_url(request.url);
    if (!parsed) return parsed.error();
    RequestUrl url = std::move(*parsed);
    Request::Method method = request.method;
    // This call's copy of the body is wiped however the call ends.
    struct WipedBody {
        std::optional<std::string> text;
        ~WipedBody() {
            if (text) wipe_secret(*text);
        }
    } body{request.json_body};
    const auto deadline = Clock::now() + profile_.timeout;

    // Redirects are followed here rather than by the library: each hop is a
    // request of its own, so its proxy (by its scheme and host) and whether
    // it needs the trust roots are chosen afresh, and all hops share one
    // head period.
    for (int followed = 0;;) {
        auto t = start(profile_, trust_, url, method, body.text, request.headers, request.stop);
        const Wait head = t ? drive(*t, deadline, [](const Transfer& x) { return x.head_done; }) : Wait::failed;
        if (head != Wait::reached)
            return ClientError{.kind = ClientErrorKind::send, .url = url.text, .timed_out = head == Wait::late};
        if (profile_.max_redirects > 0 && followed_status(t->status)) {
            const auto location = t->header("location");
            auto next = location ? resolve_location(url, *location) : std::nullopt;
            if (next) {
                if (followed == profile_.max_redirects)
                    return ClientError{.kind = ClientErrorKind::redirect, .url = url.text};
                if (!*next) return next->error();
                ++followed;
                // A 303, and a 301 or 302 answering a POST, turn the next
                // request into a GET without a body.
                if (t->status == 303 || (method == Request::Method::post && t->status != 307 && t->status != 308)) {
                    method = Request::Method::get;
                    if (body.text) wipe_secret(*body.text);
                    body.text.reset();
                }
                url = std::move(next->value());
                continue;
            }
        }
        return Answer(std::move(t));
    }
}

}  // namespace reda::net
