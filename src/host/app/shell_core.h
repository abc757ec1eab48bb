// What both window shells share: everything between a page message and what
// the shell must do with it. A shell only moves texts and native events: it
// hands each page message here with the address of the document that sent
// it, and carries out the action it gets back. The same goes for the top
// frame's navigations and the exit request.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.h"
#include "host/commands/command_table.h"
#include "host/app/page_messages.h"
#include "host/app/command_thread.h"

namespace reda::host {

class ShellCore {
public:
    // Runs one command; called on the command thread.
    using CommandRunner = std::function<Settle(std::string_view command, const Json& args)>;
    // Hands an address to the system's handler; called on the UI thread.
    using Opener = std::function<Status(std::string_view url)>;
    // Runs a task on the UI thread, later, in the order posted. Called from
    // the command thread; must be safe there.
    using UiPoster = std::function<void(std::function<void()> task)>;
    // Sends one answer text to the page.
    using AnswerSink = std::function<void(const std::string& answer)>;

    // Nothing to send, ever: a call without the key or with another key.
    struct Drop {};
    // Send `text` now; then, when set, carry out the window operation.
    struct Answer {
        std::string text;
        std::optional<WindowOp> then;
    };
    // A command was queued: its answer arrives through the sink, on the UI
    // thread, unless the exit request comes first.
    struct Queued {};
    using Action = std::variant<Drop, Answer, Queued>;

    enum class Navigation {
        allow,         // the page origin: the top frame may go there
        open_outside,  // cancelled, and handed to the system's handler
        cancel,        // cancelled; nothing else happens
    };

    ShellCore(std::string_view scheme, std::string_view host, CommandRunner run, Opener open, UiPoster post);

    const std::string& key() const { return key_; }
    // SCHEME://HOST/
    std::string origin() const;
    bool on_page_origin(std::string_view uri) const;

    // One page message: `text` as the page sent it, `source` the address of
    // the document it came from. `later` is kept only for a queued command.
    Action on_message(std::string_view text, std::string_view source, AnswerSink later);

    // The top frame is about to load `uri`, or the page asked for a new
    // window showing it. The address is handed to the system's handler here
    // when that is the decision.
    Navigation on_navigation(std::string_view uri);

    // The window is closing: commands still queued are dropped unanswered,
    // no new one is taken, and the answer of one still running is dropped.
    void on_exit_request();

    // Same as at the exit request, for a shell that ends without one.
    ~ShellCore() { on_exit_request(); }

private:
    // What a command job needs, shared with it: a job still running when the
    // shell is gone (see CommandThread) touches nothing else.
    struct Shared;

    const std::string scheme_;
    const std::string host_;
    const std::string key_;
    Opener open_;
    std::shared_ptr<Shared> shared_;
    CommandThread commands_;
};

}  // namespace reda::host
