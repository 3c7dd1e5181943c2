#include "shell/updates/update_plug.hpp"

#include "local_host/local_host.hpp"
#include "manifest/configuration.hpp"
#include "shell/native_access.hpp"
#include "shell/web_url.hpp"
#include "shell/window_access.hpp"
#include "updater/package/linux/linux_package.hpp"
#include "updater/service/background.hpp"
#include "updater/service/commands.hpp"
#include "updater/service/setup.hpp"

#include <thread>

namespace corbelwick::shell {
namespace {

using updater::service::Service;

constexpr char const* kMainLabel = "main";

TaskSpawn or_thread(TaskSpawn spawn) {
    if (spawn) return spawn;
    return [](std::function<void()> task) { std::thread(std::move(task)).detach(); };
}

platform::DialogButtons buttons_of(updater::service::DialogButtons buttons) {
    return buttons == updater::service::DialogButtons::ok ? platform::DialogButtons::ok
                                                           : platform::DialogButtons::ok_cancel;
}

}  // namespace

updater::service::Surroundings update_surroundings(App const& app, TaskSpawn spawn) {
    updater::service::Surroundings around;
    around.check_main_window = [app]() -> Result<void> {
        auto main = app.desktop.windows.find_window(kMainLabel);
        if (!main) return Error("the main window does not exist");
        return authorize_desktop_window(app.environment, *main, true);
    };
    around.emit = [app](std::string const& event, nlohmann::ordered_json const& payload) {
        return app.desktop.bridge.emit(event, payload);
    };
    around.spawn = or_thread(std::move(spawn));
    around.dialog = [app](std::string const& title, std::string const& message, updater::service::DialogButtons buttons,
                          updater::service::DialogAnswer answer) {
        platform::MessageDialog dialog;
        dialog.title = title;
        dialog.message = message;
        dialog.buttons = buttons_of(buttons);
        app.desktop.dialogs.message_dialog(std::move(dialog), std::move(answer));
    };
    around.default_dialog_title = std::string(manifest::kProductName);
    around.main_window_url = [app]() -> std::optional<Result<std::string>> {
        auto main = app.desktop.windows.find_window(kMainLabel);
        if (!main) return std::nullopt;
        auto url = main->url();
        if (!url) return Result<std::string>(url.error());
        return Result<std::string>(url->href());
    };
    around.is_sign_in_page = [app](std::string const& url) -> Result<bool> {
        auto trusted = TRY(resolve_app_url(app.environment, "/dashboard"));
        auto parsed = Url::parse(url);
        return parsed && native_access::is_allowed_auth_url(*parsed, trusted);
    };
    around.local_host = [app]() -> std::optional<local_host::Admission> {
        auto host = app.state.find<local_host::LocalHost>();
        if (!host) return std::nullopt;
        return host->admission();
    };
    return around;
}

Result<void> start_update_service(App const& app, UpdatePlugOptions options) {
    // The service keeps these for the life of the process.
    static SystemClock const clock;
    static updater::ThreadSleeper sleeper;

    updater::linux_package::LinuxPackageConfig package;
    package.running_version = app.context.package.version;
    package.environment = app.environment;
    package.arguments = std::move(options.arguments);
    package.restart.quit_then = std::move(options.quit_then);

    updater::service::ServiceConfig config;
    config.running_version = app.context.package.version;
    config.manifests.origin = std::string(manifest::update_origin());
    config.manifests.environment = app.environment;
    config.public_key = std::string(manifest::updater_public_key());
    config.package = std::make_shared<updater::linux_package::LinuxPackage>(std::move(package));
    config.clock = &clock;
    config.sleeper = &sleeper;
    config.surroundings = update_surroundings(app, std::move(options.spawn));
    config.surroundings.schedule = std::move(options.schedule);
    auto started = updater::service::setup(std::move(config), app.desktop.user.config_dir(), app.state);
    if (!started) return started.error();
    return {};
}

void start_update_menu(App const& app, TaskSpawn const& spawn) {
    auto service = app.state.find<Service>();
    if (!service) return;
    or_thread(spawn)([service] { updater::service::menu(*service); });
}

void stop_update_service(App const& app) {
    if (auto service = app.state.find<Service>()) service->stop();
}

void plug_updates(ShellExtensions& extensions, UpdatePlugOptions options) {
    auto spawn = options.spawn;
    extensions.stop_updates = stop_update_service;
    extensions.start_updates = [options = std::move(options)](App const& app) { return start_update_service(app, options); };
    extensions.update_menu = [spawn](App const& app) { start_update_menu(app, spawn); };
}

void register_update_commands(Dispatcher& dispatcher) {
    namespace commands = updater::commands;
    using Run = std::function<commands::Answer(Service&, commands::CallerCheck const&, Arguments const&)>;
    auto optional_text = [](Arguments const& args, char const* key) -> std::optional<std::string> {
        return args.contains(key) ? args.optional_text(key) : std::nullopt;
    };
    std::pair<char const*, Run> const table[] = {
        {"check_for_updates", [](Service& s, auto const& check, auto const&) { return commands::start(s, check, "check", std::nullopt); }},
        {"download_update",
         [](Service& s, auto const& check, Arguments const& a) { return commands::start(s, check, "download", a.text("candidateId")); }},
        {"install_update",
         [](Service& s, auto const& check, Arguments const& a) { return commands::start(s, check, "install", a.text("candidateId")); }},
        {"cancel_update_download",
         [](Service& s, auto const& check, Arguments const& a) { return commands::cancel_update_download(s, check, a.text("operationId")); }},
        {"cancel_update_install",
         [](Service& s, auto const& check, Arguments const& a) { return commands::cancel_update_download(s, check, a.text("operationId")); }},
        {"acknowledge_update_save",
         [optional_text](Service& s, auto const& check, Arguments const& a) {
             return commands::acknowledge_update_save(s, check, a.text("operationId"), optional_text(a, "error"));
         }},
        {"set_update_preferences",
         [](Service& s, auto const& check, Arguments const& a) -> commands::Answer {
             auto channel = updater::policy::channel_from_json(nlohmann::json(a.text("channel")));
             if (!channel) return channel.error();
             return commands::set_update_preferences(s, check, *channel, a.boolean("autoCheck"), a.boolean("autoDownload"));
         }},
        {"snooze_update",
         [](Service& s, auto const& check, Arguments const& a) { return commands::snooze_update(s, check, a.text("candidateId")); }},
        {"get_update_state", [](Service& s, auto const& check, auto const&) { return commands::get_update_state(s, check); }},
    };
    for (auto const& [name, run] : table) {
        dispatcher.register_handler(
            name,
            [run](CommandCall const& call) -> CommandOutcome {
                auto service = call.app.state.find<Service>();
                commands::CallerCheck check = [&call] {
                    return authorize_desktop_window(call.app.environment, call.caller, true);
                };
                auto answer = run(*service, check, call.arguments);
                if (!answer) return answer.error();
                return nlohmann::ordered_json(std::move(answer).value());
            },
            requires_state<Service>({"updater::service::Service"}));
    }
}

}  // namespace corbelwick::shell
