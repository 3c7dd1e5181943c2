#include "shell/tray/tray.hpp"

#include "shell/core/dispatcher.hpp"
#include "shell/windows/main_window.hpp"
#include "shell/settings/settings.hpp"
#include "shell/tray/tray_locale.hpp"

namespace corbelwick::shell {

Result<void> setup_tray(App const& app, std::string const& locale) {
    auto labels = tray_locale::labels_for(locale);
    auto& tray = app.desktop.tray;
    auto open = TRY(tray.create_menu_item(std::string(kOpenItem), std::string(labels.open)));
    auto update = TRY(tray.create_menu_item(std::string(kUpdateItem), std::string(labels.update)));
    auto quit = TRY(tray.create_menu_item(std::string(kQuitItem), std::string(labels.quit)));

    platform::TraySpec spec;
    spec.id = kTrayId;
    spec.tooltip = kTrayTooltip;
    spec.icon = app.context.default_window_icon;
    spec.menu = {open, update, quit};
    spec.menu_on_left_click = true;
    TRY(tray.create_tray(std::move(spec)));
    app.state.manage(std::make_shared<tray_locale::TrayState>(tray_locale::TrayState{open, quit}));
    return {};
}

void handle_tray_action(App const& app, std::string const& item_id) {
    if (item_id == kOpenItem) {
        (void)focus_main_window(app);
    } else if (item_id == kQuitItem) {
        if (app.quit) app.quit();
    } else if (item_id == kUpdateItem) {
        if (app.extensions->update_menu) app.extensions->update_menu(app);
    }
}

void handle_tray_event(App const& app, platform::TrayEvent const& event) {
    using platform::TrayEventKind;
    bool left_release = event.kind == TrayEventKind::click && event.button == platform::MouseButton::left &&
                        event.state == platform::ButtonState::up;
    if (left_release || event.kind == TrayEventKind::double_click) (void)focus_main_window(app);
}

namespace {

CommandOutcome sync_tray_locale(CommandCall const& call) {
    auto tray = call.app.state.find<tray_locale::TrayState>();
    auto settings = call.app.state.find<DesktopState>();
    TRY(tray_locale::sync_tray_locale(*tray, *settings, call.arguments.text("locale")));
    return nlohmann::ordered_json(nullptr);
}

}  // namespace

void register_tray_commands(Dispatcher& dispatcher) {
    dispatcher.register_handler("sync_tray_locale", sync_tray_locale,
                                requires_state<tray_locale::TrayState, DesktopState>({"TrayState", "DesktopState"}));
}

}  // namespace corbelwick::shell
