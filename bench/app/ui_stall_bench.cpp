// How long the window's thread stalls while a login is held open by a slow
// portal: the shell core with its command thread, driven from the GLib main
// loop the GTK shell runs, against a loopback server that holds every
// request for BENCH_HOLD_S seconds (default 10). The baseline is the same
// loop with nothing in flight, measured in the same run. Prints; gates nothing.
#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host/commands/command_table.h"
#include "host/app/app_config.h"
#include "host/app/shell_core.h"
#include "host/shells/webkitgtk_ui_post.h"

namespace {

using Clock = std::chrono::steady_clock;
using reda::host::Json;
using reda::host::ShellCore;

// Accepts connections and answers each after `hold`, with a portal error.
int start_slow_server(std::chrono::seconds hold) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::perror("loopback server");
        std::exit(1);
    }
    std::thread([fd, hold] {
        for (;;) {
            const int c = ::accept(fd, nullptr, nullptr);
            if (c < 0) return;
            std::thread([c, hold] {
                char buf[4096];
                (void)::recv(c, buf, sizeof buf, 0);
                std::this_thread::sleep_for(hold);
                const char reply[] =
                    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                (void)::send(c, reply, sizeof reply - 1, 0);
                ::close(c);
            }).detach();
        }
    }).detach();
    return ntohs(addr.sin_port);
}

// The gaps between ticks of a 5 ms timer on the default main context,
// beyond its period: how long the loop could not serve anything.
struct StallMeter {
    Clock::time_point last = Clock::now();
    std::vector<Clock::duration> stalls;
    static gboolean tick(gpointer self) {
        auto* m = static_cast<StallMeter*>(self);
        const auto now = Clock::now();
        m->stalls.push_back(now - m->last - std::chrono::milliseconds(5));
        m->last = now;
        return G_SOURCE_CONTINUE;
    }
};
struct Stalls {
    Clock::duration worst{}, p99{};
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Runs the loop with the meter until `until` says so.
Stalls measure(const std::function<bool()>& until) {
    StallMeter meter;
    const guint source = g_timeout_add(5, &StallMeter::tick, &meter);
    while (!until()) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(source);
    auto& v = meter.stalls;
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    return {v.back(), v[v.size() * 99 / 100]};
}

}  // namespace

int main() {
    for (const char* v : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
        ::unsetenv(v);
    const char* hold_env = std::getenv("BENCH_HOLD_S");
    const std::chrono::seconds hold(hold_env != nullptr ? std::atoi(hold_env) : 10);
    const int port = start_slow_server(hold);

    // Baseline: the same loop, nothing in flight, for as long.
    const auto idle_end = Clock::now() + hold;
    const auto idle = measure([&] { return Clock::now() >= idle_end; });

    reda::host::HostState state;
    ShellCore core(
        reda::host::app_config(), "reda",
        reda::host::ShellHandlers{
            .command =
                [&state](std::string_view command, const Json& args, reda::host::Reply reply) {
                    reda::host::dispatch_async(state, command, args, std::move(reply));
                },
            .exit = [](reda::host::ExitEvent) {},
        },
        reda::host::ShellHooks{
            .post_to_ui = &reda::host::post_to_glib_loop, .window_op = [](reda::host::WindowOp) {}, .reload = [] {}},
        [](std::string_view) { return reda::ok_status(); });
    const std::string page = "reda://reda.localhost/index.html";
    auto message = [&core](Json fields) {
        fields["key"] = core.key();
        return fields.dump();
    };

    bool answered = false;
    const auto sent = Clock::now();
    Clock::duration answered_after{};
    core.on_message(
        message(
            {{"call", "invoke"},
             {"command", "customer_portal_login"},
             {"args",
              {{"baseUrl", "http://127.0.0.1:" + std::to_string(port)}, {"account", "bench"}, {"password", "bench"}}}}),
        page, [&](const std::string&) {
            answered = true;
            answered_after = Clock::now() - sent;
        });

    // Window operations keep coming while the login is held.
    Clock::duration slowest_op{};
    int ops = 0;
    struct OpTick {
        std::function<void()> run;
        static gboolean fire(gpointer p) {
            static_cast<OpTick*>(p)->run();
            return G_SOURCE_CONTINUE;
        }
    } op_tick{[&] {
        const auto t = Clock::now();
        core.on_message(message({{"call", "minimize"}}), page, [](const std::string&) {});
        slowest_op = std::max(slowest_op, Clock::now() - t);
        ++ops;
    }};
    const guint op_source = g_timeout_add(100, &OpTick::fire, &op_tick);
    const auto busy = measure([&] { return answered; });
    g_source_remove(op_source);

    std::printf("idle loop, %2lld s:                      longest stall %7.2f ms, 99th percentile %6.2f ms\n",
                static_cast<long long>(hold.count()), ms(idle.worst), ms(idle.p99));
    std::printf(
        "login held %2lld s by a slow portal:     longest stall %7.2f ms, 99th percentile %6.2f ms "
        "(%.2fx the idle loop's longest; goal < 50 ms)\n",
        static_cast<long long>(hold.count()), ms(busy.worst), ms(busy.p99),
        ms(idle.worst) > 0 ? ms(busy.worst) / ms(idle.worst) : 0.0);
    std::printf(
        "login answered on the UI thread after %.2f s; %d window operations answered meanwhile, slowest %.3f ms\n",
        ms(answered_after) / 1000.0, ops, ms(slowest_op));
    return 0;
}
