// The running core's pulse: its control interface writes the traffic figures
// as one line a second on a stream that stays open (GET /traffic), idle or
// not. The host holds that stream open and listens; a core that has stopped
// (hung, or halted by a signal while its TUN device stays up) falls silent
// within a second, long before a slow look at the road would notice, and
// without asking the network anything.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "core/controller_client.h"

namespace reda::core {

// Why the pulse was lost.
enum class PulseLoss {
    silent,   // no line for the whole silence: the core has stopped answering
    refused,  // the stream could not be opened: nothing listens, or an answer other than 200
    ended,    // the stream kept ending without a line
};

// The name of the loss for the log: "silent", "refused", "ended".
const char* loss_name(PulseLoss loss);

class CorePulse {
public:
    using Handler = std::function<void(PulseLoss)>;

    // The core writes a line a second: a silence shorter than about two
    // seconds would take a late line for a loss.
    static constexpr std::chrono::milliseconds kSilence{3000};
    // Streams that may end in a row without a line before the pulse counts
    // as lost (each is opened again at once).
    static constexpr int kEndsInRow = 3;

    // Starts listening at once, on a thread of its own. `on_lost` is called
    // at most once, on that thread, when no line has come for `silence`
    // (counted from the start, then from each line), when the stream cannot
    // be opened, or when it keeps ending; the pulse then listens no more.
    // The handler must return quickly and must not wait for whoever
    // destroys the pulse.
    CorePulse(Controller controller, Handler on_lost, std::chrono::milliseconds silence = kSilence);
    // Stops listening and joins the thread promptly, even while the stream
    // is blocked; the handler is never called once this has returned.
    ~CorePulse();
    CorePulse(const CorePulse&) = delete;
    CorePulse& operator=(const CorePulse&) = delete;

private:
    void listen(std::stop_token stop);

    Controller controller_;
    Handler on_lost_;
    std::chrono::milliseconds silence_;
    std::jthread thread_;  // last: started once everything above exists
};

}  // namespace reda::core
