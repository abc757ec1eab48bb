// What holding the real core's pulse costs while the core idles: this
// process's CPU time over REDA_BENCH_IDLE_S seconds (20 unless set) with a
// pulse listening, against the core's own CPU time over the same span (it
// writes the lines the pulse hears), and the same span with no pulse as the
// floor. The core runs in a network namespace of the bench's own, with
// nothing in it but loopback. Needs root and build/core/mihomo.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "core/core_pulse.h"
#include "posix/real_core.h"

namespace {

double process_cpu_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Another process's time on the CPU: the sum over its threads of the first
// field of their schedstat (nanoseconds).
double other_cpu_ms(std::int64_t pid) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    double ns = 0;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream in(task.path() / "schedstat");
        double run = 0;
        if (in >> run) ns += run;
    }
    return ns / 1e6;
}

}  // namespace

int main() {
    const char* seconds_text = std::getenv("REDA_BENCH_IDLE_S");
    const int seconds = seconds_text ? std::atoi(seconds_text) : 20;
    if (!std::filesystem::exists(REDA_REAL_CORE)) {
        std::printf("skipped: no core built at %s\n", REDA_REAL_CORE);
        return 0;
    }
    const bool ran = reda::test::in_private_network([&] {
        reda::test::RealCore core(REDA_REAL_CORE);
        if (!core.answering()) {
            std::printf("skipped: %s\n", core.trouble.c_str());
            return;
        }
        struct Span {
            double ours, core;
        };
        auto measure = [&](bool with_pulse) {
            std::optional<reda::core::CorePulse> pulse;
            if (with_pulse)
                pulse.emplace(core.controller, [](reda::core::PulseLoss why) {
                    std::printf("pulse lost while idle: %s\n", reda::core::loss_name(why));
                });
            const double ours = process_cpu_ms(), theirs = other_cpu_ms(core.pid());
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            return Span{process_cpu_ms() - ours, other_cpu_ms(core.pid()) - theirs};
        };
        const Span floor = measure(false);
        const Span held = measure(true);
        std::printf(
            "CPU over %d s with the core idle: ours %.1f ms with the pulse held, %.1f ms without; "
            "the core %.1f ms with, %.1f ms without\n",
            seconds, held.ours, floor.ours, held.core, floor.core);
        std::printf("pulse cost against the core's own: ratio %.3f (aim: well below 1); %.3f%% of one CPU\n",
                    (held.ours - floor.ours) / std::max(held.core, 1.0),
                    100.0 * (held.ours - floor.ours) / (seconds * 1000.0));
    });
    if (!ran) std::printf("skipped: no network namespace (needs root)\n");
    return 0;
}
