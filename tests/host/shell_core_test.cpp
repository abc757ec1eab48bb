#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/app/shell_core.h"

namespace reda::host {
namespace {

using namespace std::chrono_literals;
using Navigation = ShellCore::Navigation;

constexpr std::string_view page = "reda://reda.localhost/index.html";

// The UI thread's queue as the test sees it: posted tasks wait here until
// the test (playing the UI thread) runs them.
class UiQueue {
public:
    void post(std::function<void()> task) {
        std::lock_guard lock(m_);
        tasks_.push_back(std::move(task));
        cv_.notify_all();
    }
    // Runs posted tasks until `done` or the deadline (5 s at most).
    void run_until(const std::function<bool()>& done,
                   std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + 5s) {
        std::unique_lock lock(m_);
        while (!done()) {
            if (!cv_.wait_until(lock, deadline, [&] { return !tasks_.empty(); })) return;
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }
    // Runs the tasks posted so far, and those they post, without waiting
    // for more.
    void run_pending() {
        std::unique_lock lock(m_);
        while (!tasks_.empty()) {
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
};

// A gate a command can be held at until the test opens it (10 s at most, so
// a test that never opens it fails rather than hangs).
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void wait() {
        std::unique_lock lock(m);
        cv.wait_for(lock, 10s, [&] { return open; });
    }
    void release() {
        std::lock_guard lock(m);
        open = true;
        cv.notify_all();
    }
};

struct Fixture {
    UiQueue ui;
    std::vector<std::string> opened;
    std::mutex ran_m;
    std::vector<std::string> ran;  // commands in the order they ran
    std::thread::id ui_thread = std::this_thread::get_id();
    std::vector<std::thread::id> command_threads;
    std::function<void(std::string_view)> on_run = [](std::string_view) {};
    std::atomic<int> posts{0};
    // Long commands' workers, and the gate that lets them reply.
    std::shared_ptr<Gate> later = std::make_shared<Gate>();
    std::vector<std::thread> workers;
    ~Fixture() {
        later->release();
        for (auto& w : workers) w.join();
    }
    // What the shell was asked to do, in order: "answer TEXT", "op N", "reload".
    std::vector<std::string> acts;

    std::size_t ran_count() {
        std::lock_guard lock(ran_m);
        return ran.size();
    }
    // Until the command thread has started `n` commands.
    void wait_ran(std::size_t n) {
        for (int i = 0; i < 2500 && ran_count() < n; ++i) std::this_thread::sleep_for(2ms);
    }
    // Until the command thread has handed back `n` answers (and with them
    // let go of everything of this fixture's).
    void wait_posts(int n) {
        for (int i = 0; i < 2500 && posts < n; ++i) std::this_thread::sleep_for(2ms);
    }

    // The exit moments the handlers were told of, in order.
    std::vector<ExitEvent> exits;
    // How the host tells the page of an event, once the shell core gave it.
    ShellHandlers::EventSink tell;

    ShellCore make() {
        return ShellCore(
            app_config(), "reda",
            ShellHandlers{
                .command =
                    [this](std::string_view command, const Json& args, reda::host::Reply reply) {
                        {
                            std::lock_guard lock(ran_m);
                            ran.emplace_back(command);
                            command_threads.push_back(std::this_thread::get_id());
                        }
                        on_run(command);
                        Settle settled = Settle::resolve(Json{{"command", std::string(command)}, {"args", args}});
                        if (command != "measure_node_delays") return reply(std::move(settled));
                        // A long command replies later from a worker of its own.
                        workers.emplace_back([this, reply, settled] {
                            later->wait();
                            reply(settled);
                        });
                    },
                .exit = [this](ExitEvent event) { exits.push_back(event); },
                .events = [this](ShellHandlers::EventSink sink) { tell = std::move(sink); },
            },
            ShellHooks{
                .post_to_ui =
                    [this](std::function<void()> task) {
                        ui.post(std::move(task));
                        ++posts;
                    },
                .window_op = [this](WindowOp op) { acts.push_back("op " + std::to_string(static_cast<int>(op))); },
                .reload = [this] { acts.push_back("reload"); },
            },
            [this](std::string_view url) -> Status {
                opened.emplace_back(url);
                return ok_status();
            });
    }
    ShellCore::AnswerSink sink() {
        return [this](const std::string& text) { acts.push_back("answer " + text); };
    }
};

std::string msg(const ShellCore& core, const Json& fields) {
    Json m = fields;
    m["key"] = core.key();
    return m.dump();
}

std::string op(WindowOp o) { return "op " + std::to_string(static_cast<int>(o)); }

TEST(ShellCore, EachMessageIsAnsweredAndActedOn) {
    Fixture f;
    ShellCore core = f.make();

    struct Case {
        Json fields;
        std::string_view source;
        std::string answer;
        std::optional<WindowOp> then;
    };
    const Case cases[] = {
        {{{"call", "minimize"}}, page, R"({"resolve":null})", WindowOp::minimize},
        {{{"call", "toggleMaximize"}}, page, R"({"resolve":null})", WindowOp::toggle_maximize},
        {{{"call", "drag"}}, page, R"({"resolve":null})", WindowOp::drag},
        {{{"call", "close"}}, "REDA://Reda.Localhost/", R"({"resolve":null})", WindowOp::close},
        {{{"call", "close"}},
         "https://reda.localhost.evil.example/",
         R"({"reject":")" + std::string(foreign_origin_text) + "\"}",
         std::nullopt},
        {{{"call", "invoke"}, {"command", "stop_core"}},
         "https://reda.localhost/",
         R"({"reject":")" + std::string(foreign_origin_text) + "\"}",
         std::nullopt},
        {{{"call", "dance"}}, page, R"({"reject":"invalid bridge call: unknown call kind dance"})", std::nullopt},
        {{{"call", "openExternal"}, {"url", "https://a.example/x"}}, page, R"({"resolve":null})", std::nullopt},
        {{{"call", "openExternal"}, {"url", "ftp://a.example/x"}},
         page,
         R"({"reject":"refused to open ftp://a.example/x: not an allowed address"})",
         std::nullopt},
    };
    for (const Case& c : cases) {
        f.acts.clear();
        core.on_message(msg(core, c.fields), c.source, f.sink());
        // The answer first, then the window operation.
        std::vector<std::string> expected{"answer " + c.answer};
        if (c.then) expected.push_back(op(*c.then));
        EXPECT_EQ(f.acts, expected) << c.fields;
    }
    EXPECT_EQ(f.opened, std::vector<std::string>{"https://a.example/x"});
    // None of them reached the command lane: a command sent now, which runs
    // after anything queued before it, is the first and only one to run.
    std::vector<std::string> answers;
    core.on_message(msg(core, {{"call", "invoke"}, {"command", "marker"}}), page,
                    [&](const std::string& a) { answers.push_back(a); });
    f.ui.run_until([&] { return !answers.empty(); });
    ASSERT_EQ(answers.size(), 1u);
    std::lock_guard lock(f.ran_m);
    EXPECT_EQ(f.ran, std::vector<std::string>{"marker"});
}

TEST(ShellCore, CallsWithoutTheKeyStayPendingUntilTheExitRequest) {
    Fixture f;
    ShellCore core = f.make();
    // A sink that notices when it is let go: a released reply would settle
    // the caller's promise.
    auto alive = std::make_shared<int>(0);
    auto held_sink = [&f, alive](const std::string& text) { f.acts.push_back("answer " + text); };
    core.on_message(Json{{"call", "close"}}.dump(), page, held_sink);
    core.on_message(Json{{"key", std::string(32, '0')}, {"call", "close"}}.dump(), page, held_sink);
    EXPECT_TRUE(f.acts.empty());
    EXPECT_EQ(alive.use_count(), 4);  // ours, the lambda's and the two kept
    core.on_exit_request();
    EXPECT_EQ(alive.use_count(), 2);
    EXPECT_TRUE(f.acts.empty());
}

TEST(ShellCore, ACrashedPageIsReloadedAFewTimesOnly) {
    Fixture f;
    ShellCore core = f.make();
    for (int i = 0; i < ShellCore::reloads_after_crash + 2; ++i) core.on_page_crashed();
    EXPECT_EQ(f.acts, std::vector<std::string>(ShellCore::reloads_after_crash, "reload"));
}

TEST(ShellCore, CommandsRunOffTheUiThreadInOrderAndAnswerOnIt) {
    Fixture f;
    ShellCore core = f.make();
    std::vector<std::string> answers;
    std::vector<std::thread::id> answered_on;
    auto sink = [&](const std::string& a) {
        answers.push_back(a);
        answered_on.push_back(std::this_thread::get_id());
    };
    for (int i = 0; i < 20; ++i) {
        core.on_message(msg(core, {{"call", "invoke"}, {"command", "c" + std::to_string(i)}, {"args", {{"i", i}}}}),
                        page, sink);
        EXPECT_TRUE(answers.empty());  // queued, not answered at once
    }
    f.ui.run_until([&] { return answers.size() == 20; });
    ASSERT_EQ(answers.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(answers[i],
                  R"({"resolve":{"command":"c)" + std::to_string(i) + R"(","args":{"i":)" + std::to_string(i) + "}}}");
        EXPECT_EQ(answered_on[i], f.ui_thread);
        EXPECT_NE(f.command_threads[i], f.ui_thread);
        EXPECT_EQ(f.command_threads[i], f.command_threads[0]);  // one thread, one at a time
    }
}

TEST(ShellCore, WindowOperationsActWhileASlowCommandRuns) {
    Fixture f;
    auto gate = std::make_shared<Gate>();
    f.on_run = [gate](std::string_view c) {
        if (c == "customer_portal_login") gate->wait();
    };
    ShellCore core = f.make();
    std::vector<std::string> answers;
    auto sink = [&](const std::string& a) { answers.push_back(a); };
    core.on_message(msg(core, {{"call", "invoke"}, {"command", "customer_portal_login"}}), page, sink);
    core.on_message(msg(core, {{"call", "invoke"}, {"command", "core_status"}}), page, sink);

    // The login holds the command thread; the window still acts at once.
    core.on_message(msg(core, {{"call", "minimize"}}), page, sink);
    EXPECT_EQ(f.acts, std::vector<std::string>{op(WindowOp::minimize)});
    ASSERT_EQ(answers.size(), 1u);
    answers.clear();

    // The status waited behind the login: had it run beside it, its answer
    // would come first.
    gate->release();
    f.ui.run_until([&] { return answers.size() == 2; });
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_NE(answers[0].find("customer_portal_login"), std::string::npos);
    EXPECT_NE(answers[1].find("core_status"), std::string::npos);
}

TEST(ShellCore, ALongCommandRepliesLaterWithoutHoldingTheCommandThread) {
    Fixture f;
    ShellCore core = f.make();
    std::vector<std::string> answers;
    auto sink = [&](const std::string& a) { answers.push_back(a); };
    core.on_message(msg(core, {{"call", "invoke"}, {"command", "measure_node_delays"}}), page, sink);
    core.on_message(msg(core, {{"call", "invoke"}, {"command", "stop_core"}}), page, sink);
    f.ui.run_until([&] { return answers.size() == 1; });
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_NE(answers[0].find("stop_core"), std::string::npos);
    f.later->release();
    f.ui.run_until([&] { return answers.size() == 2; });
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_NE(answers[1].find("measure_node_delays"), std::string::npos);
}

TEST(ShellCore, TheExitRequestDropsQueuedCommandsAndLateAnswers) {
    Fixture f;
    auto gate = std::make_shared<Gate>();
    f.on_run = [gate](std::string_view c) {
        if (c == "customer_portal_login") gate->wait();
    };
    std::vector<std::string> answers;
    auto sink = [&](const std::string& a) { answers.push_back(a); };
    {
        ShellCore core = f.make();
        core.on_message(msg(core, {{"call", "invoke"}, {"command", "customer_portal_login"}}), page, sink);
        core.on_message(msg(core, {{"call", "invoke"}, {"command", "start_core"}}), page, sink);
        core.on_message(msg(core, {{"call", "invoke"}, {"command", "stop_core"}}), page, sink);
        f.wait_ran(1);  // the login is the one running

        core.on_exit_request();
        core.on_message(msg(core, {{"call", "invoke"}, {"command", "start_core"}}), page, sink);
        gate->release();
        f.wait_posts(1);  // the login's late answer reaches the UI thread ...
        ASSERT_EQ(f.posts, 1);
        f.ui.run_pending();  // ... and is dropped there
    }
    // The lane was joined with the shell: nothing else will run.
    std::lock_guard lock(f.ran_m);
    EXPECT_EQ(f.ran, std::vector<std::string>{"customer_portal_login"});
    EXPECT_TRUE(answers.empty());
}

// Commands that wait on the network run on the host's account lane, so the
// command lane only ever holds quick work: ending the shell joins it, and an
// answer that comes too late is dropped.
TEST(ShellCore, EndingJoinsTheCommandLaneAndDropsALateAnswer) {
    auto f = std::make_shared<Fixture>();
    auto gate = std::make_shared<Gate>();
    std::atomic<bool> returned{false};
    f->on_run = [gate, &returned](std::string_view) {
        gate->wait();
        returned = true;
    };
    std::vector<std::string> answers;
    std::unique_ptr<ShellCore> core(new ShellCore(f->make()));
    core->on_message(msg(*core, {{"call", "invoke"}, {"command", "start_core"}}), page,
                     [&](const std::string& a) { answers.push_back(a); });
    f->wait_ran(1);
    // The gate opens only once the ending is under way: the ending lets go of
    // the calls it never answered (this one has no key) before it joins the
    // lane, and this call's sink opens the gate as it goes.
    struct OpensGate {
        std::shared_ptr<Gate> gate;
        ~OpensGate() {
            if (gate) gate->release();
        }
    };
    auto opener = std::make_shared<OpensGate>();
    opener->gate = gate;
    core->on_message(Json{{"call", "close"}}.dump(), page, [opener](const std::string&) {});
    opener.reset();
    {
        std::lock_guard lock(gate->m);
        EXPECT_FALSE(gate->open);
    }
    core.reset();  // returns once the running command has
    EXPECT_TRUE(returned);
    f->wait_posts(1);
    ASSERT_EQ(f->posts, 1);
    f->ui.run_pending();
    EXPECT_TRUE(answers.empty());
}

// The page's listen waits until the host has an event; events that come
// while none waits are kept, the latest of each; a page shown anew hears the
// latest of everything at once; nothing is told once the shell has closed.
TEST(ShellCore, EventsReachTheWaitingListenLatestFirstAndNeverAfterTheExit) {
    Fixture f;
    ShellCore core = f.make();
    ASSERT_TRUE(f.tell);
    const auto listen = [&](bool first) {
        core.on_message(msg(core, {{"call", "listen"}, {"first", first}}), page, f.sink());
    };
    const auto told = [&](int state) {
        f.tell("core_health", Json{{"state", state}});
        f.ui.run_pending();
    };
    const auto note = [](int state) {
        return R"(answer {"resolve":{"event":"core_health","record":{"state":)" + std::to_string(state) + "}}}";
    };

    told(1);  // before anyone listens: kept
    listen(true);
    EXPECT_EQ(f.acts, std::vector<std::string>{note(1)});
    listen(false);  // waits
    EXPECT_EQ(f.acts.size(), 1u);
    told(2);
    EXPECT_EQ(f.acts.back(), note(2));
    told(3);
    told(4);  // nobody listening: only the latest is kept
    listen(false);
    EXPECT_EQ(f.acts.back(), note(4));
    EXPECT_EQ(f.acts.size(), 3u);
    listen(true);  // the page shown anew
    EXPECT_EQ(f.acts.back(), note(4));

    listen(false);
    core.on_exit_request();
    told(5);
    EXPECT_EQ(f.acts.size(), 4u);
}

// Each shell tells of the exit moments as its toolkit sees them, sometimes
// twice (a session that ends, then the window's destruction and the loop's
// end); the handlers hear each once, and nothing of a build that failed.
TEST(ShellCore, ExitMomentsReachTheHandlersOnceEachAndOnlyOnceStarted) {
    struct Case {
        bool started;
        std::string_view told;  // r: exit request, f: final exit, in order
        std::vector<ExitEvent> heard;
    };
    using enum ExitEvent;
    const Case cases[] = {
        {false, "rf", {}},
        {true, "", {}},  // ending without a close reports nothing
        {true, "rf", {exit_request, final_exit}},
        {true, "rfrf", {exit_request, final_exit}},
        {true, "rrff", {exit_request, final_exit}},
        {true, "f", {final_exit}},
    };
    for (const Case& c : cases) {
        Fixture f;
        {
            ShellCore core = f.make();
            if (c.started) core.on_started();
            for (char t : c.told) t == 'r' ? core.on_exit_request() : core.on_final_exit();
        }
        EXPECT_EQ(f.exits, c.heard) << c.started << " " << c.told;
    }
}

TEST(ShellCore, ServesTheEmbeddedPageOnThePageOriginOnly) {
    Fixture f;
    ShellCore core = f.make();
    EXPECT_EQ(core.start_address(), page);
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        {page, "/index.html"},
        {"reda://reda.localhost", "/index.html"},
        {"reda://reda.localhost/?next=/app.js", "/index.html"},
        {"reda://reda.localhost/styles.css?v=2#top", "/styles.css"},
        {"REDA://Reda.Localhost/app.js", "/app.js"},
        {"reda://reda.localhost/missing", "/index.html"},
        {"https://reda.localhost/app.js", std::nullopt},  // another scheme is another origin
        {"reda://reda.localhost.example/app.js", std::nullopt},
        {"reda://user@reda.localhost/app.js", std::nullopt},
        {"", std::nullopt},
    };
    for (auto [uri, key] : cases) {
        const auto served = core.serve(uri);
        ASSERT_EQ(served.has_value(), key.has_value()) << uri;
        if (key) {
            EXPECT_EQ(served->key, *key) << uri;
        }
    }
}

TEST(ShellCore, TheTopFrameStaysHome) {
    Fixture f;
    ShellCore core = f.make();
    const std::pair<std::string_view, Navigation> cases[] = {
        {"reda://reda.localhost/index.html", Navigation::allow},
        {"reda://reda.localhost/", Navigation::allow},
        {"https://portal.example/register", Navigation::open_outside},
        {"mailto:xy", Navigation::open_outside},
        {"https://reda.localhost/", Navigation::open_outside},  // another scheme is another origin
        {"reda://reda.localhost.example/", Navigation::cancel},
        {"file:///etc/passwd", Navigation::cancel},
        {"about:blank", Navigation::cancel},
        {"javascript:alert(1)", Navigation::cancel},
        {"", Navigation::cancel},
    };
    for (auto [uri, expected] : cases) EXPECT_EQ(core.on_navigation(uri), expected) << uri;
    EXPECT_EQ(f.opened,
              (std::vector<std::string>{"https://portal.example/register", "mailto:xy", "https://reda.localhost/"}));
}

}  // namespace
}  // namespace reda::host
