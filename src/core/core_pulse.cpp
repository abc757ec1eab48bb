#include "core/core_pulse.h"

#include <utility>

namespace reda::core {

const char* loss_name(PulseLoss loss) {
    switch (loss) {
        case PulseLoss::silent: return "silent";
        case PulseLoss::refused: return "refused";
        case PulseLoss::ended: return "ended";
    }
    return "silent";
}

CorePulse::CorePulse(Controller controller, Handler on_lost, std::chrono::milliseconds silence)
    : controller_(std::move(controller)),
      on_lost_(std::move(on_lost)),
      silence_(silence),
      thread_([this](std::stop_token stop) { listen(std::move(stop)); }) {}

CorePulse::~CorePulse() {
    // The stop wakes the client wherever it waits (connecting, the head, the
    // body), so the join does not wait out the silence.
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

void CorePulse::listen(std::stop_token stop) {
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    auto last_line = Clock::now();
    auto left = [&] { return std::chrono::ceil<milliseconds>(last_line + silence_ - Clock::now()); };
    auto lost = [&](PulseLoss why) {
        if (!stop.stop_requested()) on_lost_(why);
    };

    // Streams in a row that ended before giving a line.
    int ended_quiet = 0;
    for (;;) {
        if (left() <= milliseconds(0)) return lost(PulseLoss::silent);
        // The core sends the head with its first line, a second after the
        // request: the head is waited for as long as a line would be.
        auto stream = control_stream(controller_, "/traffic", left(), stop);
        if (stop.stop_requested()) return;
        if (!stream)
            return lost(stream.error().kind == CoreErrorKind::controller_timed_out ? PulseLoss::silent
                                                                                   : PulseLoss::refused);
        if (stream->status() != 200) return lost(PulseLoss::refused);

        bool heard = false;
        for (;;) {
            const auto wait = left();
            if (wait <= milliseconds(0)) return lost(PulseLoss::silent);
            auto piece = stream->read_piece(wait);
            if (stop.stop_requested()) return;
            if (!piece) break;  // broken off: opened again below
            if (piece->bytes.find('\n') != std::string::npos) {
                last_line = Clock::now();
                heard = true;
            }
            if (piece->complete) break;
        }
        ended_quiet = heard ? 0 : ended_quiet + 1;
        if (ended_quiet >= kEndsInRow) return lost(PulseLoss::ended);
    }
}

}  // namespace reda::core
