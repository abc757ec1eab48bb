#include "host/app/shell_core.h"

#include <map>
#include <memory>
#include <set>
#include <utility>

#include "host/app/external_link.h"

namespace reda::host {

struct ShellCore::Shared {
    decltype(ShellHandlers::command) run;
    decltype(ShellHooks::post_to_ui) post;
    std::atomic<bool> closed{false};

    // Host events, on the UI thread only: the page's waiting listen, the
    // latest record of each event, and which of them it has not heard yet.
    std::optional<AnswerSink> listener;
    std::map<std::string, Json, std::less<>> latest;
    std::set<std::string, std::less<>> unheard;

    // Answers the waiting listen with one unheard event, if there is both.
    void deliver() {
        if (closed || !listener || unheard.empty()) return;
        const std::string event = *unheard.begin();
        unheard.erase(unheard.begin());
        Json note = Json::object();
        note["event"] = event;
        note["record"] = latest[event];
        AnswerSink sink = std::move(*listener);
        listener.reset();
        sink(reply_text(Settle::resolve(std::move(note))));
    }
};

ShellCore::ShellCore(const AppConfig& config, std::string_view scheme, ShellHandlers handlers, ShellHooks hooks,
                     Opener open)
    : config_(config),
      scheme_(scheme),
      key_(new_bridge_key()),
      exit_(std::move(handlers.exit)),
      resumed_(std::move(handlers.resumed)),
      open_(std::move(open)),
      hooks_(std::move(hooks)),
      shared_(std::make_shared<Shared>()) {
    shared_->run = std::move(handlers.command);
    shared_->post = hooks_.post_to_ui;
    if (handlers.events) {
        handlers.events([weak = std::weak_ptr<Shared>(shared_)](std::string_view event, const Json& record) {
            auto shared = weak.lock();
            if (!shared || shared->closed) return;
            shared->post([shared, event = std::string(event), record] {
                shared->latest[event] = record;
                shared->unheard.insert(event);
                shared->deliver();
            });
        });
    }
}

void ShellCore::listen(bool first, AnswerSink& answer) {
    // A page shown anew hears the latest of everything; a newer listen of
    // the same page takes the place of one still waiting.
    if (first)
        for (const auto& [event, record] : shared_->latest) shared_->unheard.insert(event);
    shared_->listener = std::move(answer);
    shared_->deliver();
}

std::string ShellCore::origin() const { return scheme_ + "://" + std::string(config_.page_host) + "/"; }

std::string ShellCore::start_address() const { return origin() + std::string(config_.window.page); }

bool ShellCore::on_page_origin(std::string_view uri) const { return is_page_origin(uri, scheme_, config_.page_host); }

Result<platform::Path> ShellCore::prepare_data_folder() const {
    return platform::webview_data_dir(config_.identity.identifier);
}

std::optional<ServedFile> ShellCore::serve(std::string_view uri) const {
    if (!on_page_origin(uri)) return std::nullopt;
    return serve_page_path(address_path(uri));
}

ShellCore::Action ShellCore::decide(std::string_view text, std::string_view source, AnswerSink& later) {
    const BridgeCall call = parse_call(text, key_);
    if (std::holds_alternative<DroppedCall>(call)) return Drop{};
    if (!on_page_origin(source)) return Answer{reply_text(Settle::reject(std::string(foreign_origin_text))), {}};
    if (auto* r = std::get_if<RefusedCall>(&call)) return Answer{reply_text(Settle::reject(r->text)), {}};
    if (auto* o = std::get_if<OpenExternalCall>(&call))
        return Answer{reply_text(open_external_call(o->url, open_)), {}};
    if (auto* w = std::get_if<WindowCall>(&call)) return Answer{reply_text(Settle::resolve(Json(nullptr))), w->op};
    if (auto* l = std::get_if<ListenCall>(&call)) {
        listen(l->first, later);
        return Queued{};
    }

    // A command: to the command lane, its answer back on the UI thread.
    auto command = std::make_shared<CommandCall>(std::get<CommandCall>(call));
    auto sink = std::make_shared<AnswerSink>(std::move(later));
    const bool queued = commands_.submit([shared = shared_, command, sink]() mutable {
        shared->run(command->command, command->args, [shared, sink = std::move(sink)](Settle settled) mutable {
            std::string answer = reply_text(settled);
            // Even an answer no one will read goes to the UI thread: the sink
            // may hold the UI's objects, which are released there only.
            shared->post([shared, sink = std::move(sink), answer = std::move(answer)] {
                // Read on the UI thread, where the exit request is made.
                if (!shared->closed) (*sink)(answer);
            });
        });
    });
    return queued ? Action{Queued{}} : Action{Drop{}};
}

void ShellCore::on_message(std::string_view text, std::string_view source, AnswerSink answer) {
    const Action action = decide(text, source, answer);
    if (std::holds_alternative<Drop>(action)) {
        if (shared_->closed) return;
        unanswered_.push_back(std::move(answer));
        if (unanswered_.size() > unanswered_limit) unanswered_.pop_front();
    } else if (auto* now = std::get_if<Answer>(&action)) {
        answer(now->text);
        if (now->then) hooks_.window_op(*now->then);
    }
}

void ShellCore::on_page_crashed() {
    if (++crashes_ <= reloads_after_crash) hooks_.reload();
}

ShellCore::Navigation ShellCore::on_navigation(std::string_view uri) {
    if (on_page_origin(uri)) return Navigation::allow;
    if (!external_link_allowed(uri)) return Navigation::cancel;
    // Whatever the system makes of it, the app's page stays.
    (void)open_(uri);
    return Navigation::open_outside;
}

void ShellCore::close() {
    shared_->closed = true;
    commands_.close();
    unanswered_.clear();
    shared_->listener.reset();
}

void ShellCore::report(ExitEvent event) {
    bool& done = reported_[static_cast<int>(event)];
    if (!started_ || done) return;
    done = true;
    exit_(event);
}

void ShellCore::on_exit_request() {
    close();
    report(ExitEvent::exit_request);
}

void ShellCore::on_final_exit() { report(ExitEvent::final_exit); }

}  // namespace reda::host
