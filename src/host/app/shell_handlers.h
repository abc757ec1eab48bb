// What the rest of the program hands a window shell: how to run a page
// command, and what to do at the two exit moments. The shell passes them on
// to its ShellCore, which calls them.
#pragma once

#include <functional>
#include <string_view>

#include "host/commands/command_table.h"

namespace reda::host {

enum class ExitEvent {
    exit_request,  // the last window is gone; the application is about to exit
    final_exit,    // the event loop has ended; the process exits right after
};

struct ShellHandlers {
    // Runs one page command and hands its settlement to `reply` exactly once.
    // Called on the command thread, one command at a time, in the order the
    // page sent them; a long command replies later from its own worker.
    std::function<void(std::string_view command, const Json& args, Reply reply)> command;
    // Called on the window's thread at both exit moments, each at most once;
    // it cannot veto the exit. By the exit request, commands still queued
    // have been dropped and a command still running will not be answered;
    // neither is waited for.
    std::function<void(ExitEvent)> exit;
    // Called once when the shell core is made, with the way to tell the page
    // of an event (a name and its record): callable from any thread, and
    // still safe, doing nothing, once the shell is gone. May be empty.
    using EventSink = std::function<void(std::string_view event, const Json& record)>;
    std::function<void(EventSink)> events;
    // Called on the window's thread when the window learns that the machine
    // woke from sleep. May be empty.
    std::function<void()> resumed;
};

}  // namespace reda::host
