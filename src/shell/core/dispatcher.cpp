#include "shell/core/dispatcher.hpp"

#include "shell/core/caller_rule.hpp"

#include <exception>

namespace corbelwick::shell {

Dispatcher::Dispatcher(App app, TaskRunner tasks) : app_(std::move(app)), tasks_(std::move(tasks)) {}

bool Dispatcher::register_handler(std::string_view command, CommandHandler handler, StateCheck state) {
    if (!find_command(command) || !handler) return false;
    std::lock_guard lock(mutex_);
    return handlers_.emplace(std::string(command), Entry{std::move(handler), std::move(state)}).second;
}

bool Dispatcher::has_handler(std::string_view command) const {
    std::lock_guard lock(mutex_);
    return handlers_.count(command) != 0;
}

void Dispatcher::run(CommandSpec const& spec, Entry const& entry, DispatchRequest const& request,
                     Responder const& responder) const {
    if (!request.window) {
        responder.reject(std::string(kNotAWindowText));
        return;
    }
    auto check_state = [&]() -> bool {
        if (!entry.state) return true;
        auto ready = entry.state(app_.state);
        if (!ready) responder.reject(ready.error().message);
        return ready.has_value();
    };
    if (spec.state_before_args && !check_state()) return;
    auto arguments = extract_arguments(spec, request.arguments, request.raw_body);
    if (!arguments) {
        responder.reject(arguments.error().message);
        return;
    }
    if (!spec.state_before_args && !check_state()) return;
    Caller caller{request.window, request.window_label, request.page_url};
    auto admitted = check_caller(spec.caller, app_, caller);
    if (admitted) admitted = check_action(spec, caller, *arguments);
    if (!admitted) {
        responder.reject(admitted.error().message);
        return;
    }
    try {
        auto outcome = entry.handler(CommandCall{app_, caller, *arguments});
        if (outcome) {
            responder.resolve(std::move(outcome).value());
        } else {
            responder.reject(outcome.error().message);
        }
    } catch (std::exception const& e) {
        responder.reject("Command " + std::string(spec.name) + " failed: " + e.what());
    } catch (...) {
        responder.reject("Command " + std::string(spec.name) + " failed");
    }
}

bool Dispatcher::dispatch(DispatchRequest request, Responder responder) {
    auto const* spec = find_command(request.command);
    if (!spec) return false;
    Entry entry;
    {
        std::lock_guard lock(mutex_);
        auto it = handlers_.find(request.command);
        if (it == handlers_.end()) return false;
        entry = it->second;
    }
    if (spec->kind == CommandKind::synchronous) {
        run(*spec, entry, request, responder);
        return true;
    }
    // The whole call moves into the task; nothing is examined before it runs. If the
    // runner drops the task unrun, the responder's last copy answers the page.
    Responder kept = responder;
    auto started = tasks_([this, spec, entry = std::move(entry), request = std::move(request),
                           responder = std::move(responder)] { run(*spec, entry, request, responder); });
    if (!started) kept.reject(started.error().message);
    return true;
}

}  // namespace corbelwick::shell
