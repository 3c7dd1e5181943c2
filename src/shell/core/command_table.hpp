#pragma once
// The 27 commands pages can call, with the JSON arguments each one takes, in the order
// they are read, whether it runs on the main thread or as a task, which callers it
// admits, and, for a command whose "action" argument names what to do, which actions each
// caller may ask for.

#include <span>
#include <string_view>

namespace corbelwick::shell {

enum class ArgType {
    text,                 // a JSON string
    optional_text,        // a JSON string; missing or null gives none
    boolean,              // true or false, nothing converted
    any_value,            // any JSON value, null included, but present
    channel,              // "stable" or "preview"
    titlebar_action,      // "drag" or "toggleMaximize"
    set_autostart_input,  // {"enabled": bool} or [bool]
    preview_file,         // the six texts of a preview, as an object or a list
};

enum class CommandKind { synchronous, asynchronous };

// Which windows and pages a command admits. The dispatcher checks it before the handler
// runs, on the page the call came from (see check_caller).
enum class CallerRule {
    main_window,     // the window "main" on a dashboard or sign-in page of the trusted origin
    main_dashboard,  // the same, dashboard pages only
    own_window,      // the calling window's own check when one is plugged in, else main_window
    main_or_hub,     // the hub's own check for the window "hub", else main_window
    hub,             // the hub's check: the main window's dashboard, or the hub on its page
    preview,         // the preview's check: the window "preview" on its page
};

struct ArgSpec {
    std::string_view key;
    ArgType type;
};

inline constexpr std::string_view HUB_ACTION_DENIED = "HUB_ACTION_DENIED";

// The values of the "action" argument one calling window may send, by its label.
struct ActionRule {
    std::string_view caller;
    std::span<std::string_view const> actions;
};

// Which caller may ask for which action. Checked at the door once the caller rule has
// admitted the call; any pair not listed is answered with the bare code `refusal`. A
// command with no rules takes whatever its handler understands.
struct ActionRules {
    std::span<ActionRule const> rules;
    std::string_view refusal;

    bool admits(std::string_view caller, std::string_view action) const;
};

struct CommandSpec {
    std::string_view name;
    CommandKind kind;
    CallerRule caller;
    std::span<ArgSpec const> args;
    // The command's state inputs are taken before its JSON arguments.
    bool state_before_args = false;
    ActionRules actions = {};
};

// All 27, in a fixed order.
std::span<CommandSpec const> command_table();
// The command with exactly this name (byte for byte, case-sensitive), else nullptr.
CommandSpec const* find_command(std::string_view name);

}  // namespace corbelwick::shell
