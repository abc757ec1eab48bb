// The core's pulse against a loopback controller that scripts its /traffic
// stream: lines on time, silence, ends, refusals, and a pulse dropped while
// it waits.
#include "core/core_pulse.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "loopback_server.h"
#include "platform/network.h"

namespace {

using namespace std::chrono_literals;
using reda::core::Controller;
using reda::core::CorePulse;
using reda::core::PulseLoss;
using Clock = std::chrono::steady_clock;
namespace http = reda::test::http;

constexpr auto kSilence = 500ms;
constexpr auto kLineEvery = 100ms;

// What the pulse told, and when.
class Losses {
public:
    CorePulse::Handler handler() {
        return [this](PulseLoss why) {
            std::lock_guard<std::mutex> hold(m_);
            told_.push_back({why, Clock::now()});
            changed_.notify_all();
        };
    }
    struct Told {
        PulseLoss why;
        Clock::time_point at;
    };
    std::optional<Told> first(std::chrono::milliseconds limit = 10s) {
        std::unique_lock<std::mutex> hold(m_);
        if (!changed_.wait_for(hold, limit, [&] { return !told_.empty(); })) return std::nullopt;
        return told_.front();
    }
    std::vector<Told> all() {
        std::lock_guard<std::mutex> hold(m_);
        return told_;
    }

private:
    std::mutex m_;
    std::condition_variable changed_;
    std::vector<Told> told_;
};

// A fake control interface: the n-th request (from 0) is answered by
// script(n, connection); it notes when it sent its last line.
class FakeController {
public:
    using Script = std::function<void(int, http::Connection&, FakeController&)>;
    explicit FakeController(Script script)
        : server_([this, script = std::move(script)](const http::Request&, http::Connection& c) {
              script(requests_++, c, *this);
          }) {}

    Controller controller() const { return {.address = "127.0.0.1:" + std::to_string(server_.port()), .secret = "s"}; }
    int requests() const { return requests_.load(); }
    std::vector<http::Request> seen() const { return server_.requests(); }

    static constexpr const char* kHead =
        "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ntransfer-encoding: chunked\r\n\r\n";
    // `count` lines a kLineEvery apart, each noted as sent.
    void lines(http::Connection& c, int count) {
        static const std::string line = "{\"up\":0,\"down\":0}\n";
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", line.size());
        for (int i = 0; i < count; ++i) {
            if (i > 0) c.pause(kLineEvery);
            {
                std::lock_guard<std::mutex> hold(m_);
                last_line_ = Clock::now();  // before it goes: the pulse cannot hear it earlier
            }
            if (!c.send(size + line + "\r\n")) return;
        }
    }
    static void end_body(http::Connection& c) { c.send("0\r\n\r\n"); }
    void held(http::Connection& c) {
        {
            std::lock_guard<std::mutex> hold(m_);
            holding_ = true;
        }
        held_.notify_all();
        c.hold();
    }
    // Waits until a request is being held open without a word.
    bool holding() {
        std::unique_lock<std::mutex> hold(m_);
        return held_.wait_for(hold, 10s, [&] { return holding_; });
    }
    Clock::time_point last_line() {
        std::lock_guard<std::mutex> hold(m_);
        return last_line_;
    }

private:
    std::mutex m_;
    std::condition_variable held_;
    bool holding_ = false;
    Clock::time_point last_line_{};
    std::atomic<int> requests_{0};
    http::Server server_;  // last: its handlers use the members above
};

long long ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

struct Case {
    const char* name;
    FakeController::Script script;
    PulseLoss expected;
    int requests;  // the requests the controller saw by the loss
};

}  // namespace

// Each controller talks first, for longer than the silence and across a
// reopened stream where it has one, then fails in its own way: the pulse
// stays quiet while lines come and tells the failure that follows, once.
TEST(CorePulse, TellsTheWayTheStreamFailsAfterItTalked) {
    const std::vector<Case> cases = {
        {"two streams, then a refusal",
         [](int n, http::Connection& c, FakeController& f) {
             if (n < 2) {
                 c.send(FakeController::kHead);
                 f.lines(c, 8);
                 FakeController::end_body(c);
             } else {
                 c.send(http::answer(401, "{\"message\":\"Unauthorized\"}"));
             }
         },
         PulseLoss::refused, 3},
        {"silent after its lines",
         [](int, http::Connection& c, FakeController& f) {
             c.send(FakeController::kHead);
             f.lines(c, 8);
             c.hold();
         },
         PulseLoss::silent, 1},
        {"reopened streams that end at once",
         [](int n, http::Connection& c, FakeController& f) {
             c.send(FakeController::kHead);
             if (n == 0) f.lines(c, 8);
             FakeController::end_body(c);
         },
         PulseLoss::ended, 1 + CorePulse::kEndsInRow},
        {"reopened streams cut off mid-chunk",
         [](int n, http::Connection& c, FakeController& f) {
             c.send(FakeController::kHead);
             if (n == 0) f.lines(c, 8);
             c.send("12\r\n{\"up\"");
         },
         PulseLoss::ended, 1 + CorePulse::kEndsInRow},
        {"a stream whose head never comes when reopened",
         [](int n, http::Connection& c, FakeController& f) {
             if (n > 0) return c.hold();
             c.send(FakeController::kHead);
             f.lines(c, 8);
             FakeController::end_body(c);
         },
         PulseLoss::silent, 2},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Losses losses;
        FakeController fake(k.script);
        {
            CorePulse pulse(fake.controller(), losses.handler(), kSilence);
            const auto told = losses.first();
            ASSERT_TRUE(told.has_value());
            EXPECT_EQ(told->why, k.expected) << reda::core::loss_name(told->why);
            EXPECT_EQ(fake.requests(), k.requests);
            EXPECT_GT(told->at, fake.last_line());
            const auto after_last_line = ms(told->at - fake.last_line());
            if (k.expected == PulseLoss::silent) {
                EXPECT_GE(after_last_line, ms(kSilence));
                EXPECT_LE(after_last_line, ms(kSilence) + 1000);
            } else {
                EXPECT_LT(after_last_line, ms(kSilence));  // told by the stream, not by its silence
            }
        }
        EXPECT_EQ(losses.all().size(), 1u);
        for (const auto& r : fake.seen()) {
            EXPECT_EQ(r.method + " " + r.target, "GET /traffic");
            EXPECT_EQ(r.header("authorization").value_or(""), "Bearer s");
        }
    }
}

// A controller that never answers, or is not there at all: the pulse does not
// wait for a stream it never had.
TEST(CorePulse, TellsAControllerThatNeverGaveTheStream) {
    {
        Losses losses;
        FakeController fake([](int, http::Connection& c, FakeController&) { c.hold(); });
        const auto t0 = Clock::now();
        CorePulse pulse(fake.controller(), losses.handler(), kSilence);
        const auto told = losses.first();
        ASSERT_TRUE(told.has_value());
        EXPECT_EQ(told->why, PulseLoss::silent);
        EXPECT_GE(ms(told->at - t0), ms(kSilence));
    }
    {
        Losses losses;
        const auto port = reda::platform::free_loopback_port();
        ASSERT_TRUE(port.ok());
        CorePulse pulse({.address = "127.0.0.1:" + std::to_string(*port), .secret = "s"}, losses.handler(), kSilence);
        const auto told = losses.first();
        ASSERT_TRUE(told.has_value());
        EXPECT_EQ(told->why, PulseLoss::refused);
    }
}

// Dropped while its request waits for a head, or while its stream waits for
// the next line: the pulse is gone at once, and tells nothing.
TEST(CorePulse, DroppedWhileWaitingItReturnsAtOnceAndTellsNothing) {
    const std::vector<std::pair<const char*, FakeController::Script>> waits = {
        {"for the head", [](int, http::Connection& c, FakeController& f) { f.held(c); }},
        {"for a line",
         [](int, http::Connection& c, FakeController& f) {
             c.send(FakeController::kHead);
             f.lines(c, 1);
             f.held(c);
         }},
    };
    for (const auto& [name, script] : waits) {
        SCOPED_TRACE(name);
        Losses losses;
        FakeController fake(script);
        std::optional<CorePulse> pulse;
        pulse.emplace(fake.controller(), losses.handler(), 60s);
        ASSERT_TRUE(fake.holding());
        const auto t0 = Clock::now();
        pulse.reset();
        EXPECT_LT(ms(Clock::now() - t0), 250);
        EXPECT_TRUE(losses.all().empty());
    }
}
