/*
 * Runs a small HTTP/1.1 server on loopback, with or without TLS, that reads one request per
 * connection and lets a handler write the raw answer. One thread accepts; each accepted socket
 * gets a worker that shakes hands if needed, parses, records the request, calls the handler and
 * closes. Workers, handlers and the destructor share one State: its mutex guards the stop flag,
 * the open sockets and the recorded requests, and its condition variable wakes waiting handlers.
 * Stopping works by shutting sockets down, which makes blocked reads and writes return.
 */
#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <stdexcept>

namespace reda::test::http {

namespace {

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Per thread, because the ALPN callback runs inside SSL_accept on the worker's own thread;
// concurrent handshakes therefore cannot mix their lists.
thread_local std::string alpn_seen;

// Records what the client offers and picks http/1.1 when it is offered.
int select_alpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned inlen,
                void*) {
    alpn_seen.clear();
    int chosen = -1;
    // The list is length-prefixed names. For h2 then http/1.1, the second length byte sits at
    // index 3, so chosen is 3, the name starts at 4 with length 8, and alpn_seen becomes
    // "h2,http/1.1".
    for (unsigned i = 0; i < inlen;) {
        const unsigned len = in[i];
        const std::string name(reinterpret_cast<const char*>(in + i + 1), len);
        if (!alpn_seen.empty()) alpn_seen += ',';
        alpn_seen += name;
        if (name == "http/1.1" && chosen < 0) chosen = static_cast<int>(i);
        i += 1 + len;
    }
    // Without http/1.1 in the offer the handshake goes on with no protocol selected.
    if (chosen < 0) return SSL_TLSEXT_ERR_NOACK;
    *out = in + chosen + 1;
    *outlen = in[chosen];
    return SSL_TLSEXT_ERR_OK;
}

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (same_name(n, name)) return v;
    return std::nullopt;
}

// Shared by the acceptor, the workers and the destructor. The TLS context is set before the
// acceptor starts and freed after the last worker has ended, so it is read without the lock.
struct Server::State {
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    std::set<int> open_fds;
    std::vector<Request> requests;
    std::vector<std::thread> workers;
    SSL_CTX* tls = nullptr;

    void track(int fd) {
        std::lock_guard<std::mutex> hold(lock);
        open_fds.insert(fd);
        // A socket accepted after the destructor went through open_fds would be missed there, and
        // its worker could block the join; it is shut down here instead.
        if (stopping) ::shutdown(fd, SHUT_RDWR);
    }
    // Forgets the descriptor before closing it. The other way round, the system could reuse the
    // number and the destructor would shut down a stranger's socket.
    void untrack_and_close(int fd) {
        {
            std::lock_guard<std::mutex> hold(lock);
            open_fds.erase(fd);
        }
        ::close(fd);
    }
    bool stopped() {
        std::lock_guard<std::mutex> hold(lock);
        return stopping;
    }
};

struct Connection::Impl {
    int fd;
    SSL* ssl;
    Server::State& state;

    long read_some(char* buf, std::size_t n) {
        if (ssl) return SSL_read(ssl, buf, static_cast<int>(n));
        return ::recv(fd, buf, n, 0);
    }
};

bool Connection::send(std::string_view bytes) {
    // A write may take only part of the bytes, so the rest is retried until nothing is left. Empty
    // input succeeds without a write.
    while (!bytes.empty()) {
        long n = impl_.ssl ? SSL_write(impl_.ssl, bytes.data(), static_cast<int>(bytes.size()))
                           : ::send(impl_.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void Connection::pause(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> hold(impl_.state.lock);
    // The wait releases the lock, and the predicate ends it early on stop and ignores spurious
    // wake-ups.
    impl_.state.wake.wait_for(hold, d, [&] { return impl_.state.stopping; });
}

void Connection::hold() {
    std::unique_lock<std::mutex> hold(impl_.state.lock);
    impl_.state.wake.wait(hold, [&] { return impl_.state.stopping; });
}

void Connection::tunnel_to(int port, std::string_view first) {
    const int up = ::socket(AF_INET, SOCK_STREAM, 0);
    if (up < 0) return;
    // Tracked like an accepted socket, so that stopping the server also breaks the tunnel's far
    // side.
    impl_.state.track(up);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(up, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(up, first.data(), first.size(), MSG_NOSIGNAL) == static_cast<long>(first.size())) {
        char buf[16384];
        pollfd fds[2] = {{impl_.fd, POLLIN, 0}, {up, POLLIN, 0}};
        // The 200 ms time-out makes the loop look at the stop flag even when both sides are
        // silent; a time-out leaves revents at zero and relays nothing.
        while (::poll(fds, 2, 200) >= 0 && !impl_.state.stopped()) {
            bool closed = false;
            for (int i = 0; i < 2 && !closed; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const long n = ::recv(fds[i].fd, buf, sizeof buf, 0);
                // 1 - i is the opposite side. The relay uses the raw sockets, so TLS inside the
                // tunnel passes through untouched. A short send ends the tunnel as a close does.
                if (n <= 0 || ::send(fds[1 - i].fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) closed = true;
            }
            if (closed) break;
        }
    }
    // Reached after a failed connect too. Only the upstream socket is closed here; the client's
    // belongs to serve().
    impl_.state.untrack_and_close(up);
}

Server::Server(Handler handler, std::optional<TlsFiles> tls)
    : handler_(std::move(handler)), state_(std::make_shared<State>()), tls_(tls.has_value()) {
    // A client that hangs up mid-answer must not end the test process (the
    // TLS library writes without MSG_NOSIGNAL).
    ::signal(SIGPIPE, SIG_IGN);
    if (tls) {
        state_->tls = SSL_CTX_new(TLS_server_method());
        if (!state_->tls || SSL_CTX_set_min_proto_version(state_->tls, TLS1_2_VERSION) != 1 ||
            SSL_CTX_use_certificate_chain_file(state_->tls, tls->cert_chain.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(state_->tls, tls->key.c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("test server: cannot load " + tls->cert_chain);
        SSL_CTX_set_alpn_select_cb(state_->tls, select_alpn, nullptr);
    }
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays zero, so the system picks a free one, and getsockname reads it back for
    // port() and url().
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("test server: cannot listen on loopback");
    port_ = ntohs(addr.sin_port);
    // Started last, since accept_loop() uses the listening socket and the state at once.
    acceptor_ = std::thread([this] { accept_loop(); });
}

Server::~Server() {
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        state_->stopping = true;
        // Flag and sweep share one lock hold, so each tracked socket is either shut down here or
        // sees the flag in track().
        for (int fd : state_->open_fds) ::shutdown(fd, SHUT_RDWR);
    }
    state_->wake.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    // The acceptor is joined first because it alone adds workers; after that the vector can be
    // walked without the lock. Holding the lock while joining would deadlock, as workers take it
    // to finish.
    acceptor_.join();
    ::close(listen_fd_);
    for (auto& w : state_->workers) w.join();
    if (state_->tls) SSL_CTX_free(state_->tls);
}

std::string Server::url(std::string_view path) const {
    return std::string(tls_ ? "https" : "http") + "://localhost:" + std::to_string(port_) + std::string(path);
}

std::vector<Request> Server::requests() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    return state_->requests;
}

void Server::accept_loop() {
    for (;;) {
        const int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) {
            if (state_->stopped()) return;
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        // Counted before any handshake, so a client that rejects the certificate still counts.
        ++connections_;
        state_->track(fd);
        std::lock_guard<std::mutex> hold(state_->lock);
        state_->workers.emplace_back([this, fd] { serve(fd); });
    }
}

void Server::serve(int fd) {
    SSL* ssl = nullptr;
    Connection::Impl impl{fd, nullptr, *state_};
    Request req;
    bool have_request = false;
    if (state_->tls) {
        ssl = SSL_new(state_->tls);
        SSL_set_fd(ssl, fd);
        alpn_seen.clear();
        if (SSL_accept(ssl) == 1) {
            // Set only after a successful handshake; a failed one skips reading and the handler
            // and goes straight to clean-up.
            impl.ssl = ssl;
            req.alpn_offered = alpn_seen;
        }
    }
    if (!state_->tls || impl.ssl) {
        // The head, then as much body as it announces.
        std::string data;
        char buf[8192];
        std::size_t end = std::string::npos;
        while ((end = data.find("\r\n\r\n")) == std::string::npos) {
            const long n = impl.read_some(buf, sizeof buf);
            if (n <= 0) break;
            data.append(buf, static_cast<std::size_t>(n));
        }
        if (end != std::string::npos) {
            const std::string head = data.substr(0, end);
            std::size_t line_end = head.find("\r\n");
            const std::string first = head.substr(0, line_end);
            // First and last space split the line: "GET /sub HTTP/1.1" gives 3 and 8, so the
            // target is the 4 characters from index 4.
            const auto s1 = first.find(' '), s2 = first.rfind(' ');
            req.method = first.substr(0, s1);
            req.target = first.substr(s1 + 1, s2 - s1 - 1);
            req.version = first.substr(s2 + 1);
            while (line_end != std::string::npos && line_end < head.size()) {
                const std::size_t start = line_end + 2;
                line_end = head.find("\r\n", start);
                const std::string line =
                    head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
                const auto colon = line.find(':');
                if (colon == std::string::npos) continue;
                std::string value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                req.headers.emplace_back(line.substr(0, colon), value);
            }
            // Reads may have run past the head, so the body starts with what is already here and
            // only the remainder is fetched.
            req.body = data.substr(end + 4);
            // No content-length means no further body is read; chunked bodies are not decoded.
            const std::size_t want = std::stoul(req.header("content-length").value_or("0"));
            while (req.body.size() < want) {
                const long n = impl.read_some(buf, sizeof buf);
                if (n <= 0) break;
                req.body.append(buf, static_cast<std::size_t>(n));
            }
            // Also set when the peer closed before the announced body was complete, so handlers
            // may see a shorter one.
            have_request = true;
        }
    }
    if (have_request) {
        {
            std::lock_guard<std::mutex> hold(state_->lock);
            // Recorded before the handler answers, so a test that has its answer finds the request
            // in requests().
            state_->requests.push_back(req);
        }
        Connection conn(impl);
        handler_(req, conn);
    }
    if (ssl) {
        // A closing alert is sent only on a session whose handshake completed. SSL_free leaves the
        // descriptor open, and it is closed below.
        if (impl.ssl) SSL_shutdown(ssl);
        SSL_free(ssl);
    }
    ::shutdown(fd, SHUT_RDWR);
    state_->untrack_and_close(fd);
}

std::string answer(int status, std::string_view body, const Headers& headers) {
    std::string reason = "Status";
    switch (status) {
        case 200: reason = "OK"; break;
        case 301: reason = "Moved Permanently"; break;
        case 302: reason = "Found"; break;
        case 401: reason = "Unauthorized"; break;
        case 404: reason = "Not Found"; break;
    }
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    out += "content-length: " + std::to_string(body.size()) + "\r\nconnection: close\r\n";
    // Added after the fixed headers without replacing them: a content-length passed here would
    // appear twice.
    for (const auto& [n, v] : headers) out += n + ": " + v + "\r\n";
    out += "\r\n";
    out += body;
    return out;
}

Handler always(std::string bytes) {
    return [bytes = std::move(bytes)](const Request&, Connection& c) { c.send(bytes); };
}

}  // namespace reda::test::http
