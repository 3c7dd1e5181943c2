#include "shell/windows/window_chrome.hpp"

#include "shell/core/dispatcher.hpp"
#include "shell/access/window_access.hpp"

namespace corbelwick::window_chrome {

Result<void> desktop_titlebar_action(shell::App const& app, shell::Caller const& caller, TitlebarAction action) {
    TRY(shell::authorize_desktop_window(app.environment, caller, false));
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
        TRY(desktop_titlebar_action(call.app, call.caller, call.arguments.titlebar_action("action")));
        return nlohmann::ordered_json(nullptr);
    });
}

}  // namespace corbelwick::window_chrome
