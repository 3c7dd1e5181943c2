#pragma once
// The check at the door: before a command's handler runs, the dispatcher judges the
// caller by the rule the command table gives the command. Handlers never check their
// caller themselves.

#include "common/result.hpp"
#include "shell/access/caller.hpp"
#include "shell/core/app.hpp"
#include "shell/core/arguments.hpp"
#include "shell/core/command_table.hpp"

namespace corbelwick::shell {

// Succeeds when `rule` admits the caller; a refusal is the answer the page gets. The
// hub's and the preview's checks are those plugged into the extensions for the labels
// "hub" and "preview"; a rule that needs one that is not plugged in refuses.
Result<void> check_caller(CallerRule rule, App const& app, Caller const& caller);

// Succeeds when the command has no action rules or they let the caller ask for the
// "action" it sent; else the rules' refusal.
Result<void> check_action(CommandSpec const& spec, Caller const& caller, Arguments const& arguments);

}  // namespace corbelwick::shell
