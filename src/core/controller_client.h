// The host's calls to a core's control interface: every call carries the
// core's secret, goes straight to loopback (never through a proxy) and is
// bounded in time.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace reda::core {

// Where a core's control interface listens, and its secret.
struct Controller {
    std::string address;
    std::string secret;
};

// The address a configuration's top-level `external-controller:` line names,
// and its `secret:`, when present.
std::optional<Controller> controller_of(std::string_view config);

// One answer of the control interface: its status and body.
struct ControlAnswer {
    int status = 0;
    std::string body;
};

enum class ControlMethod { get, put, patch, del };

// One exchange; an error when no answer came within `limit`.
Result<ControlAnswer> control_call(const Controller& c, ControlMethod method, const std::string& path,
                                   const std::string& json_body = {},
                                   std::chrono::milliseconds limit = std::chrono::seconds(2));

// Whether GET /version answers 200 within `limit`.
bool controller_answers(const Controller& c, std::chrono::milliseconds limit = std::chrono::milliseconds(500));

// A core just started may still be opening its controller: asks it every
// 50 ms until it answers; gives up at `limit` or as soon as the core is
// gone, and stops when `interrupted` says so.
enum class Readiness { ready, interrupted, gave_up };
Readiness wait_for_controller(const Controller& c, std::chrono::steady_clock::duration limit,
                              const std::function<bool()>& interrupted, const std::function<bool()>& core_gone);

// The path of a proxy or group, its name escaped as one path segment.
std::string proxy_path(std::string_view name);

}  // namespace reda::core
