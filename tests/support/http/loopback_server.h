// Loopback HTTP servers the client and account tests start for themselves:
// plain HTTP or TLS on 127.0.0.1, one thread per connection, every request
// recorded.
// A handler scripts each answer byte by byte, so tests can send broken,
// slow or missing answers as easily as good ones.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace reda::test::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method;
    std::string target;
    std::string version;
    Headers headers;  // names as sent, in order
    std::string body;
    std::string alpn_offered;  // TLS only: the client's protocol list, comma-separated

    // The first value of the header, its name compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

class Server;

// One accepted connection, as a handler sees it.
class Connection {
public:
    // Sends the bytes; false once the peer or the server has gone.
    bool send(std::string_view bytes);
    // Waits, but no longer than until the server stops.
    void pause(std::chrono::milliseconds d);
    // Keeps the connection open without a word until the server stops.
    void hold();
    // Connects to 127.0.0.1:port, sends `first` there, then relays bytes both
    // ways until either side closes (a forward proxy's tunnel).
    void tunnel_to(int port, std::string_view first);

    struct Impl;
    explicit Connection(Impl& impl) : impl_(impl) {}

private:
    Impl& impl_;
};

using Handler = std::function<void(const Request&, Connection&)>;

struct TlsFiles {
    std::string cert_chain;  // PEM: the server certificate (and any intermediates)
    std::string key;         // PEM private key
};

class Server {
public:
    explicit Server(Handler handler, std::optional<TlsFiles> tls = std::nullopt);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const { return port_; }
    // "http://localhost:{port}{path}" (https with TLS).
    std::string url(std::string_view path = "/") const;
    std::vector<Request> requests() const;
    // Connections accepted so far, whether or not a request arrived on them.
    int connections() const { return connections_.load(); }

    struct State;

private:
    void accept_loop();
    void serve(int fd);

    Handler handler_;
    std::shared_ptr<State> state_;
    int listen_fd_ = -1;
    int port_ = 0;
    bool tls_ = false;
    std::atomic<int> connections_{0};
    std::thread acceptor_;
};

// A complete answer with a content length and "connection: close".
std::string answer(int status, std::string_view body = "", const Headers& headers = {});

// A handler that answers every request with the same bytes.
Handler always(std::string bytes);

}  // namespace reda::test::http
