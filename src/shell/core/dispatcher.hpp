#pragma once
// Routes each admitted page call to its command handler.
//
// Handlers live with the features that own them and are plugged in by command name:
//
//   dispatcher.register_handler("local_host_status",
//       [](CommandCall& call) -> CommandOutcome { ... return nlohmann::ordered_json(status); },
//       requires_state<RemoteHost>({"RemoteHost"}));
//
// Before a handler runs, the call's arguments are read, its state inputs proven and its
// caller judged by the command's rules (check_caller, check_action); the first failure is
// the answer. A
// handler answers a JSON value (null for none) or an error text, which the page gets
// unchanged. Synchronous commands run on the calling (main) thread before dispatch()
// returns; asynchronous ones are handed whole to the task runner, which reads their
// arguments and runs them on a worker thread. An exception that escapes a handler is
// answered as "Command <name> failed: <what>"; a call is always answered exactly once.

#include "common/result.hpp"
#include "shell/state/state_registry.hpp"
#include "shell/core/app.hpp"
#include "shell/core/arguments.hpp"
#include "shell/access/caller.hpp"
#include "shell/core/command_table.hpp"
#include "shell/core/responder.hpp"

#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace corbelwick::shell {

inline constexpr std::string_view kNotAWindowText = "the calling web view does not belong to a window";

struct CommandCall {
    App const& app;
    Caller const& caller;
    Arguments const& arguments;
};

using CommandOutcome = Result<nlohmann::ordered_json>;
using CommandHandler = std::function<CommandOutcome(CommandCall const& call)>;
// Proves the command's state inputs are registered, or answers the not-registered text.
using StateCheck = std::function<Result<void>(StateRegistry const& state)>;
// Runs a task on a thread of its own; an error, and the task destroyed unrun, when it
// cannot (no thread could be made).
using TaskRunner = std::function<Result<void>(std::function<void()> task)>;

// requires_state<RemoteHost, DesktopState>({"RemoteHost", "DesktopState"}): each type
// must be registered; the first missing one answers "state not registered: <name>".
template <class... T>
StateCheck requires_state(std::array<std::string, sizeof...(T)> names) {
    return [names](StateRegistry const& state) -> Result<void> {
        std::array<bool, sizeof...(T)> const present = {state.contains<T>()...};
        for (std::size_t i = 0; i < present.size(); ++i)
            if (!present[i]) return Error(StateRegistry::not_registered_text(names[i]));
        return {};
    };
}

// One admitted call as the IPC entry hands it over.
struct DispatchRequest {
    std::string command;
    nlohmann::json arguments;
    bool raw_body = false;
    std::shared_ptr<platform::Window> window;  // null: the web view is not a window's
    std::string window_label;
    Url page_url;
};

class Dispatcher {
public:
    Dispatcher(App app, TaskRunner tasks);

    // Plugs in the handler for one of the 27 commands. False (and nothing changes) for
    // a name that is not a command or a command that has a handler already.
    bool register_handler(std::string_view command, CommandHandler handler, StateCheck state = {});
    bool has_handler(std::string_view command) const;

    // False, without answering, when the name is not a command with a handler; the
    // caller then answers "Command <name> not found". Otherwise takes the call and
    // answers it, now (synchronous) or from a task (asynchronous). The dispatcher must
    // outlive the tasks it hands to the runner.
    bool dispatch(DispatchRequest request, Responder responder);

    App const& app() const { return app_; }

private:
    struct Entry {
        CommandHandler handler;
        StateCheck state;
    };
    void run(CommandSpec const& spec, Entry const& entry, DispatchRequest const& request,
             Responder const& responder) const;

    App app_;
    TaskRunner tasks_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> handlers_;
};

}  // namespace corbelwick::shell
