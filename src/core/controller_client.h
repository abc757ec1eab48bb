// The host's calls to a core's control interface: every call carries the
// core's secret, goes straight to loopback (never through a proxy) and is
// bounded in time.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_error.h"
#include "net/http_client.h"

namespace reda::core {

// Where a core's control interface listens, and its secret.
struct Controller {
    std::string address;
    std::string secret;
};

// One answer of the control interface: its status and body.
struct ControlAnswer {
    int status = 0;
    std::string body;
};

enum class ControlMethod { get, put, patch, del };

// One exchange; controller_unreachable or controller_timed_out when no
// answer came within `limit`.
CoreResult<ControlAnswer> control_call(const Controller& c, ControlMethod method, const std::string& path,
                                       const std::string& json_body = {},
                                       std::chrono::milliseconds limit = std::chrono::seconds(2));

// A GET whose answer goes on for as long as the core runs (/traffic, /logs):
// its head within `limit`, then its body as it comes (net::Answer::read_piece).
// A stop asked for through `stop` ends the wait for the head and the stream
// at once.
CoreResult<net::Answer> control_stream(const Controller& c, const std::string& path, std::chrono::milliseconds limit,
                                       std::stop_token stop);

// The path of a proxy or group, its name escaped as one path segment.
std::string proxy_path(std::string_view name);

}  // namespace reda::core
