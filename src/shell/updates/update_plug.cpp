#include "shell/updates/update_plug.hpp"

#include "manifest/configuration.hpp"
#include "runtime/runtime.hpp"
#include "updater/package/linux/linux_package.hpp"
#include "updater/service/background.hpp"
#include "updater/service/commands.hpp"
#include "updater/service/setup.hpp"
#include "updater/service/texts.hpp"

namespace corbelwick::shell {
namespace {

using updater::service::Service;

// The program's shared state as the update service's setup sees it.
class SharedStateRegistry final : public updater::service::ServiceRegistry {
public:
    explicit SharedStateRegistry(StateRegistry& state) : state_(state) {}
    bool keep(std::shared_ptr<Service> service) override { return state_.manage(std::move(service)); }

private:
    StateRegistry& state_;
};

// The update service from the program's construction on: what it runs on is settled
// here (the update threads, the configuration, the shared state that keeps it); the
// package on disk, the configuration directory and the preferences wait for start().
class PluggedUpdateService final : public UpdateService {
public:
    PluggedUpdateService(App const& app, UpdatePlugOptions const& options)
        : user_(app.desktop.user), registry_(app.state) {
        package_.running_version = app.context.package.version;
        package_.environment = app.environment;
        package_.arguments = options.arguments;
        package_.restart.quit_then = options.quit_then;

        config_.running_version = app.context.package.version;
        config_.manifests.origin = std::string(manifest::update_origin());
        config_.manifests.environment = app.environment;
        config_.public_key = std::string(manifest::updater_public_key());
        // The service holds its surroundings as long as it lives, and with them the clock
        // and the sleeper it borrows.
        auto surroundings = std::make_shared<ShellSurroundings>(app, options.tasks(app));
        config_.clock = &surroundings->clock();
        config_.sleeper = &surroundings->sleeper();
        config_.surroundings = std::move(surroundings);
    }

    Result<void> start() override {
        // Looking for the image the program runs from reads the disk, so it waits for
        // the start too.
        auto linux_package = std::make_shared<updater::linux_package::LinuxPackage>(package_);
        linux_package->remove_interrupted_installs();
        auto config = config_;
        config.package = std::move(linux_package);
        auto started = updater::service::setup(std::move(config), user_.config_dir(), registry_);
        if (!started) return std::move(started).error();
        return {};
    }

private:
    platform::UserEnvironment& user_;
    SharedStateRegistry registry_;
    updater::linux_package::LinuxPackageConfig package_;
    updater::service::ServiceConfig config_;
};

void start_update_menu(App const& app, UpdatePlugOptions const& options) {
    auto service = app.state.find<Service>();
    if (!service) return;
    auto started = options.tasks(app).spawn([service] { updater::service::menu(*service); });
    // The flow's own failures end in a dialog too.
    if (!started) service->tell(std::string(updater::service::texts::kSoftwareUpdate), started.error().message);
}

void stop_update_service(App const& app) {
    if (auto service = app.state.find<Service>()) service->stop();
}

}  // namespace

UpdateTasks runtime_update_tasks(App const& app) {
    UpdateTasks tasks;
    tasks.spawn = [&runtime = app.runtime](std::function<void()> task) -> Result<void> {
        return runtime.updates().spawn(std::move(task));
    };
    tasks.after = [&runtime = app.runtime](std::chrono::nanoseconds delay, std::function<void()> task) {
        runtime.after(delay, std::move(task));
    };
    return tasks;
}

void plug_updates(ShellExtensions& extensions, UpdatePlugOptions options) {
    auto shared = std::make_shared<UpdatePlugOptions const>(std::move(options));
    extensions.make_updates = [shared](App const& app) -> std::unique_ptr<UpdateService> {
        return std::make_unique<PluggedUpdateService>(app, *shared);
    };
    extensions.update_menu = [shared](App const& app) { start_update_menu(app, *shared); };
    extensions.stop_updates = stop_update_service;
}

void register_update_commands(Dispatcher& dispatcher) {
    namespace commands = updater::commands;
    using Operation = commands::UpdateOperation;
    using Run = std::function<commands::Answer(Service&, Arguments const&)>;
    auto optional_text = [](Arguments const& args, char const* key) -> std::optional<std::string> {
        return args.contains(key) ? args.optional_text(key) : std::nullopt;
    };
    std::pair<char const*, Run> const table[] = {
        {"check_for_updates", [](Service& s, auto const&) { return commands::start(s, Operation::check, std::nullopt); }},
        {"download_update",
         [](Service& s, Arguments const& a) { return commands::start(s, Operation::download, a.text("candidateId")); }},
        {"install_update",
         [](Service& s, Arguments const& a) { return commands::start(s, Operation::install, a.text("candidateId")); }},
        {"cancel_update_download",
         [](Service& s, Arguments const& a) { return commands::cancel_update_download(s, a.text("operationId")); }},
        {"cancel_update_install",
         [](Service& s, Arguments const& a) { return commands::cancel_update_download(s, a.text("operationId")); }},
        {"acknowledge_update_save",
         [optional_text](Service& s, Arguments const& a) {
             return commands::acknowledge_update_save(s, a.text("operationId"), optional_text(a, "error"));
         }},
        {"set_update_preferences",
         [](Service& s, Arguments const& a) -> commands::Answer {
             auto channel = updater::policy::channel_from_json(nlohmann::json(a.text("channel")));
             if (!channel) return std::move(channel).error();
             return commands::set_update_preferences(s, *channel, a.boolean("autoCheck"), a.boolean("autoDownload"));
         }},
        {"snooze_update", [](Service& s, Arguments const& a) { return commands::snooze_update(s, a.text("candidateId")); }},
        {"get_update_state", [](Service& s, auto const&) { return commands::get_update_state(s); }},
    };
    // The command table admits only a dashboard page of the main window (checked at the
    // door), so the handlers do not look at the caller.
    for (auto const& [name, run] : table) {
        dispatcher.register_handler(
            name,
            [run](CommandCall const& call) -> CommandOutcome {
                auto service = call.app.state.find<Service>();
                auto answer = run(*service, call.arguments);
                if (!answer) return std::move(answer).error();
                return nlohmann::ordered_json(std::move(answer).value());
            },
            requires_state<Service>({"updater::service::Service"}));
    }
}

}  // namespace corbelwick::shell
