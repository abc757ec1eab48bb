// What both window shells share: everything between the toolkit's events and
// what the app makes of them. A shell only maps this onto its toolkit: it
// hands each page message here with the address of the document that sent
// it, asks here what to serve for a request to the page origin and where the
// top frame may go, tells of a crashed page and of the two exit moments, and
// supplies the hooks of the shell contract (ShellHooks) through which the
// shell core acts.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.h"
#include "host/app/app_config.h"
#include "host/app/page_messages.h"
#include "host/app/page_serving.h"
#include "host/app/shell_handlers.h"
#include "host/commands/command_table.h"
#include "host/commands/job_lane.h"
#include "platform/platform.h"

namespace reda::host {

// The shell contract: what every window shell supplies to its ShellCore.
// Each hook must be set.
struct ShellHooks {
    // Runs a task on the UI thread, later, in the order posted. Called from
    // any thread, possibly after the shell is gone: it must stay safe to call
    // then (and drop the task).
    std::function<void(std::function<void()> task)> post_to_ui;
    // Carries out a window operation on the one window; UI thread.
    std::function<void(WindowOp op)> window_op;
    // Shows the page again after the process that drew it has died; UI thread.
    std::function<void()> reload;
};

class ShellCore {
public:
    // Hands an address to the system's handler; called on the UI thread.
    using Opener = std::function<Status(std::string_view url)>;
    // Sends one answer text to the page.
    using AnswerSink = std::function<void(const std::string& answer)>;

    // How often a crashed page is shown again; after that it stays blank.
    static constexpr int reloads_after_crash = 3;
    // At most this many calls are kept unanswered (see on_message).
    static constexpr std::size_t unanswered_limit = 4096;

    enum class Navigation {
        allow,         // the page origin: the top frame may go there
        open_outside,  // cancelled, and handed to the system's handler
        cancel,        // cancelled; nothing else happens
    };

    // `scheme` is the page origin's scheme, the shell's choice; the host name
    // and the page come from `config`. `handlers` are the program's, called
    // as ShellHandlers describes.
    ShellCore(const AppConfig& config, std::string_view scheme, ShellHandlers handlers, ShellHooks hooks,
              Opener open = &platform::open_external);

    const std::string& key() const { return key_; }
    // SCHEME://HOST/
    std::string origin() const;
    // The address the window opens: the configured page on the page origin.
    std::string start_address() const;
    bool on_page_origin(std::string_view uri) const;

    // The webview's data folder, made when missing; it holds the page's local
    // storage and must exist before the webview is created. An error is the
    // shell's description of the failure.
    Result<platform::Path> prepare_data_folder() const;

    // A request for `uri`: from the embedded page when it is on the page
    // origin, nothing otherwise (or when not even the page document exists).
    std::optional<ServedFile> serve(std::string_view uri) const;

    // One page message: `text` as the page sent it, `source` the address of
    // the document it came from, `answer` the way back to its caller. On the
    // UI thread:
    // - a call without the key, or with another key, is never answered: its
    //   `answer` is kept (so a caller's pending reply is not settled by its
    //   release) until the exit request, the oldest let go beyond a limit;
    // - a window operation, an external address or a refused call is
    //   answered at once, and a window operation then carried out (after the
    //   answer, so closing never pulls the view away under it);
    // - a listen is kept until the host has an event for the page (see
    //   page_messages.h), a newer listen taking its place;
    // - a command is queued; its answer comes later on the UI thread, unless
    //   the exit request comes first.
    void on_message(std::string_view text, std::string_view source, AnswerSink answer);

    // The top frame is about to load `uri`, or the page asked for a new
    // window showing it. The address is handed to the system's handler here
    // when that is the decision.
    Navigation on_navigation(std::string_view uri);

    // The process that drew the page has crashed: the page is shown again,
    // a few times at most.
    void on_page_crashed();

    // The window learned that the machine woke from sleep.
    void on_resumed() {
        if (resumed_) resumed_();
    }

    // The window is built and its page opened. Only from now on are the exit
    // moments passed on: a shell whose build failed reports none.
    void on_started() { started_ = true; }
    bool started() const { return started_; }

    // The window is closing: commands still queued are dropped unanswered,
    // no new one is taken, and the answer of one still running is dropped.
    // Then the exit request goes to the handlers, once, if started.
    void on_exit_request();
    // The event loop has ended: the final exit goes to the handlers, once,
    // if started.
    void on_final_exit();

    // Commands end as at the exit request, for a shell that ends without
    // one; no exit moment is reported from here.
    ~ShellCore() { close(); }

private:
    // What a page message calls for.
    struct Drop {};  // nothing to send, ever
    struct Answer {  // send `text` now; then, when set, the window operation
        std::string text;
        std::optional<WindowOp> then;
    };
    struct Queued {};  // a command went to the command lane, or a listen is kept
    using Action = std::variant<Drop, Answer, Queued>;
    // Takes `later` only for a queued command.
    Action decide(std::string_view text, std::string_view source, AnswerSink& later);
    // Drops queued and later answers, and the calls kept unanswered.
    void close();
    // Passes one exit moment to the handlers, at most once each.
    void report(ExitEvent event);

    // What a command job and the event sink need, shared with them: one still
    // running when the shell is gone touches nothing else.
    struct Shared;
    void listen(bool first, AnswerSink& answer);

    const AppConfig config_;
    const std::string scheme_;
    const std::string key_;
    std::function<void(ExitEvent)> exit_;
    std::function<void()> resumed_;
    Opener open_;
    ShellHooks hooks_;
    std::deque<AnswerSink> unanswered_;
    int crashes_ = 0;
    bool started_ = false;
    bool reported_[2] = {false, false};  // per ExitEvent
    std::shared_ptr<Shared> shared_;
    JobLane commands_;
};

}  // namespace reda::host
