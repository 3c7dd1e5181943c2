#include "shell/windows/hub/plug.hpp"

#include "shell/windows/hub/hub_access.hpp"
#include "shell/windows/hub/hub_window.hpp"
#include "shell/windows/hub/preview_window.hpp"

namespace corbelwick::hub_window {

void plug_windows(shell::ShellExtensions& extensions) {
    extensions.caller_checks[std::string(kHubLabel)] = authorize;
    extensions.caller_checks[std::string(preview_window::kPreviewLabel)] = preview_window::authorize;
    extensions.clear_preview = preview_window::clear;
    extensions.register_preview_state = [](shell::App const& app) {
        app.state.manage(std::make_shared<preview_window::PreviewState>());
    };
}

void register_window_commands(shell::Dispatcher& dispatcher) {
    register_hub_commands(dispatcher);
    preview_window::register_preview_commands(dispatcher);
}

}  // namespace corbelwick::hub_window
