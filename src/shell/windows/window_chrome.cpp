#include "shell/windows/window_chrome.hpp"

#include "shell/core/dispatcher.hpp"

namespace corbelwick::window_chrome {

Result<void> desktop_titlebar_action(shell::Caller const& caller, TitlebarAction action) {
    auto& window = *caller.window;
    if (TRY(window.is_fullscreen())) return {};
    switch (action) {
    case TitlebarAction::toggle_maximize:
        if (TRY(window.is_maximized())) return window.unmaximize();
        return window.maximize();
    case TitlebarAction::drag:
        return window.start_dragging();
    }
    return {};
}

void register_window_chrome_commands(shell::Dispatcher& dispatcher) {
    dispatcher.register_handler("desktop_titlebar_action", [](shell::CommandCall const& call) -> shell::CommandOutcome {
        TRY(desktop_titlebar_action(call.caller, call.arguments.titlebar_action("action")));
        return nlohmann::ordered_json(nullptr);
    });
}

}  // namespace corbelwick::window_chrome
