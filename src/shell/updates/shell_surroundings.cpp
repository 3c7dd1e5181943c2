#include "shell/updates/shell_surroundings.hpp"

#include "local_host/local_host.hpp"
#include "manifest/configuration.hpp"
#include "shell/access/native_access.hpp"
#include "shell/access/web_url.hpp"
#include "shell/access/window_access.hpp"

namespace corbelwick::shell {
namespace {

constexpr char const* kMainLabel = "main";

platform::DialogButtons buttons_of(updater::service::DialogButtons buttons) {
    return buttons == updater::service::DialogButtons::ok ? platform::DialogButtons::ok
                                                           : platform::DialogButtons::ok_cancel;
}

}  // namespace

Result<void> ShellSurroundings::check_main_window() {
    auto main = app_.desktop.windows.find_window(kMainLabel);
    if (!main) return Error("the main window does not exist");
    return authorize_desktop_window(app_.environment, *main, true);
}

Result<void> ShellSurroundings::emit(std::string const& event, nlohmann::ordered_json const& payload) {
    return app_.desktop.bridge.emit(event, payload);
}

void ShellSurroundings::dialog(std::string const& title, std::string const& message,
                               updater::service::DialogButtons buttons, updater::service::DialogAnswer answer) {
    platform::MessageDialog dialog;
    dialog.title = title;
    dialog.message = message;
    dialog.buttons = buttons_of(buttons);
    app_.desktop.dialogs.message_dialog(std::move(dialog), std::move(answer));
}

std::string ShellSurroundings::default_dialog_title() const { return std::string(manifest::kProductName); }

Result<std::optional<std::string>> ShellSurroundings::main_window_url() {
    auto main = app_.desktop.windows.find_window(kMainLabel);
    if (!main) return std::optional<std::string>();
    auto url = TRY(main->url());
    return std::optional<std::string>(url.href());
}

Result<bool> ShellSurroundings::is_sign_in_page(std::string const& url) {
    auto trusted = TRY(resolve_app_url(app_.environment, "/dashboard"));
    auto parsed = Url::parse(url);
    return parsed && native_access::is_allowed_auth_url(*parsed, trusted);
}

std::optional<local_host::Admission> ShellSurroundings::local_host() {
    auto host = app_.state.find<local_host::LocalHost>();
    if (!host) return std::nullopt;
    return host->admission();
}

}  // namespace corbelwick::shell
