#include "shell/core/caller_rule.hpp"

#include "shell/access/window_access.hpp"

namespace corbelwick::shell {

namespace {

Result<void> main_window(App const& app, Caller const& caller) {
    return authorize_desktop_window(app.environment, caller, false);
}

// The check the window labelled `label` plugged in, or none.
CallerCheck const* plugged_check(App const& app, std::string_view label) {
    auto const& checks = app.extensions->caller_checks;
    auto it = checks.find(label);
    return it != checks.end() && it->second ? &it->second : nullptr;
}

// The plugged-in check of the window `label`, or `otherwise` without one.
template <class Otherwise>
Result<void> plugged_or(App const& app, Caller const& caller, std::string_view label, Otherwise otherwise) {
    if (auto const* check = plugged_check(app, label)) return (*check)(app, caller);
    return otherwise();
}

}  // namespace

Result<void> check_caller(CallerRule rule, App const& app, Caller const& caller) {
    auto refuse = [] { return Result<void>(desktop_access_denied()); };
    switch (rule) {
    case CallerRule::main_window:
        return main_window(app, caller);
    case CallerRule::main_dashboard:
        return authorize_desktop_window(app.environment, caller, true);
    case CallerRule::own_window:
        return plugged_or(app, caller, caller.label, [&] { return main_window(app, caller); });
    case CallerRule::main_or_hub:
        if (caller.label != "hub") return main_window(app, caller);
        return plugged_or(app, caller, "hub", [&] { return main_window(app, caller); });
    case CallerRule::hub:
        return plugged_or(app, caller, "hub", refuse);
    case CallerRule::preview:
        return plugged_or(app, caller, "preview", refuse);
    }
    return refuse();
}

Result<void> check_action(CommandSpec const& spec, Caller const& caller, Arguments const& arguments) {
    if (spec.actions.rules.empty()) return {};
    if (spec.actions.admits(caller.label, arguments.text("action"))) return {};
    return Error::coded(spec.actions.refusal);
}

}  // namespace corbelwick::shell
