#include "shell/startup/program.hpp"

#include "manifest/configuration.hpp"
#include "shell/startup/commands.hpp"
#include "shell/windows/deep_links.hpp"
#include "shell/desktop/desktop_commands.hpp"
#include "shell/windows/main_window.hpp"
#include "shell/access/runtime_capabilities.hpp"
#include "shell/settings/settings.hpp"
#include "shell/tray/tray.hpp"
#include "shell/tray/tray_locale.hpp"
#include "shell/access/web_url.hpp"
#include "shell/windows/window_chrome.hpp"

#include <cstdio>

namespace corbelwick::shell {

namespace {

inline constexpr std::string_view kHubEvent = "corbelwick:hub";

}  // namespace

// The order of the members is the order of the start: the runtime, the hosts on it, the
// update service, then the handlers (in the body), none of them set again afterwards.
Program::Program(platform::Desktop desktop, manifest::ApplicationContext& context, Environment environment,
                 ProgramOptions options)
    : options_(std::move(options)),
      runtime_(std::make_unique<runtime::Runtime>()),
      hosts_(open_hosts(desktop.user, context.configuration.identifier)),
      app_{desktop,
           state_,
           context,
           std::move(environment),
           *runtime_,
           std::make_shared<ShellExtensions const>(options_.extensions),
           [this] { quit(); }},
      updates_(app_.extensions->make_updates ? app_.extensions->make_updates(app_) : nullptr),
      dispatcher_(app_, [this](std::function<void()> task) { return run_task(std::move(task)); }),
      entry_(desktop.bridge, context.authority, dispatcher_) {
    install_handlers();
}

Program::~Program() {
    // A page that never listened must not hold up the end.
    startup_links_.request_stop();
    if (startup_links_.joinable()) startup_links_.join();
    // A running invocation is stopped rather than waited for (run() has done this already
    // when it ran), then the threads end while what their tasks use still exists.
    if (hosts_) hosts_->remote->disconnect();
    runtime_.reset();
}

Result<Program::Hosts> Program::open_hosts(platform::UserEnvironment& user, std::string const& identifier) {
    auto data_dir = TRY(user.data_dir());
    auto local = local_host::LocalHost::open(local_host::LocalHostOptions{.data_dir = data_dir});
    if (!local) return Error(local.error().text());
    auto remote = TRY(remote_host::RemoteHost::create(*local, *runtime_, identifier, options_.link));
    state_.manage(remote);
    state_.manage(*local);
    return Hosts{*local, remote};
}

Result<void> Program::run_task(std::function<void()> task) {
    if (options_.tasks) return options_.tasks(std::move(task));
    return runtime_->commands().spawn(std::move(task));
}

void Program::install_handlers() {
    auto enrolment = options_.enrolment ? *options_.enrolment
                                        : remote_host::production_enrolment_services(
                                              app_.context.configuration.identifier, std::string(manifest::api_origin()));
    register_commands(dispatcher_, std::make_shared<local_bridge::LocalBridge const>(state_, std::move(enrolment),
                                                                                     app_.desktop.folder_picker));

    auto const& desktop = app_.desktop;
    desktop.bridge.set_ipc_handler(entry_.handler());
    desktop.tray.set_menu_event_handler(
        [this](std::string const& item_id) { handle_tray_action(app_, item_id); });
    desktop.tray.set_tray_event_handler([this](platform::TrayEvent const& event) { handle_tray_event(app_, event); });
    desktop.windows.set_window_event_handler(
        [this](platform::Window& window, platform::WindowEvent& event) { on_window_event(window, event); });
    desktop.tray.set_shown_handler([this](bool shown) { on_tray_shown(shown); });
    // Logout, a service manager or Ctrl-C end the program the way its own Quit does.
    desktop.loop.set_termination_handler([this] { quit(); });
}

void Program::quit() {
    if (!quit_at_) quit_at_ = std::chrono::steady_clock::now();
    stop_work();
    quitting_.store(true);
    app_.desktop.loop.exit(0);
}

void Program::stop_work() {
    if (hosts_) {
        hosts_->remote->shut_down();
        // Commands run in process groups of their own, which outlive the program unless
        // ended here.
        hosts_->local->end_running_commands();
    }
    if (app_.extensions->stop_updates) app_.extensions->stop_updates(app_);
}

bool Program::settle() {
    auto deadline = quit_at_.value_or(std::chrono::steady_clock::now()) + options_.end_grace;
    // Both waits run to the same deadline, so together they take no longer than one.
    // An invocation blocked where no stop reaches (a read from a stalled network mount)
    // is waited for like the rest, and then left to the end of the process.
    bool closed = !hosts_ || hosts_->remote->wait_sessions_ended(deadline);
    bool tasks_ended = runtime_->wait_idle_until(deadline);
    return closed && tasks_ended;
}

void Program::on_window_event(platform::Window& window, platform::WindowEvent& event) {
    if (event.kind() != platform::WindowEventKind::close_requested) return;
    if (window.label() == "preview") {
        event.prevent_close();
        if (app_.extensions->clear_preview) {
            app_.extensions->clear_preview(app_, true);
        } else {
            (void)window.destroy();
        }
        return;
    }
    if (quitting_.load()) return;
    if (window.label() == "hub") {
        event.prevent_close();
        (void)app_.desktop.bridge.emit(std::string(kHubEvent), {{"kind", "close-requested"}});
        return;
    }
    // Hidden, the window could only come back through the tray; where the desktop shows
    // no tray, closing it is the only way to end the program, so it quits.
    if (auto shown = app_.desktop.tray.shown()) {
        if (!*shown) {
            quit();
            return;
        }
        event.prevent_close();
        (void)window.hide();
        return;
    }
    // Not known yet (the desktop's answer is on its way): the window stays until it is.
    event.prevent_close();
    app_.desktop.tray.when_shown_known([this, label = window.label()](bool shown) {
        if (quitting_.load()) return;
        if (!shown) {
            quit();
        } else if (auto closed = app_.desktop.windows.find_window(label)) {
            (void)closed->hide();
        }
    });
}

void Program::on_tray_shown(bool shown) {
    // A window hidden while the tray showed could only come back through it: without the
    // tray it is shown again, so the program is never left running out of reach.
    if (shown || quitting_.load()) return;
    auto main = app_.desktop.windows.find_window(std::string(kMainWindowLabel));
    if (!main) return;
    if (auto visible = main->is_visible(); visible && !*visible) (void)focus_main_window(app_);
}

void Program::quit_then(std::function<void()> last_step) {
    app_.desktop.loop.post([this, last_step = std::move(last_step)]() mutable {
        last_step_ = std::move(last_step);
        quit();
    });
}

void Program::end_if_unsettled(int status) {
    if (!settled_ && options_.on_unsettled_end) options_.on_unsettled_end(status);
}

void Program::on_second_launch() {
    app_.desktop.loop.post([this] { (void)focus_main_window(app_); });
}

Result<void> Program::setup() {
    auto const& app = app_;
    // Nothing else starts without the hosts: no window, no tray.
    if (!hosts_) return hosts_.error();

    auto settings_path = TRY(resolve_settings_path(app.desktop.user));
    auto settings = read_settings(settings_path);
    std::string locale;
    if (settings.tray_locale) {
        locale = *settings.tray_locale;
    } else if (auto system = app.desktop.user.system_locale()) {
        locale = tray_locale::normalize_locale(*system);
    } else {
        locale = tray_locale::kEnglish;
    }
    state_.manage(std::make_shared<DesktopState>(settings_path, settings));
    if (app.extensions->register_preview_state) app.extensions->register_preview_state(app);

    setup_deep_links(app);
    auto trusted = TRY(resolve_app_url(app.environment, kChatPath));
    TRY(add_runtime_capabilities(*app.context.authority, trusted));
    TRY(create_main_window(app));
    TRY(setup_tray(app, locale));
    if (updates_) TRY(updates_->start());
    startup_links_ = TRY(emit_startup_deep_links(app, options_.arguments, options_.startup_deep_link_wait));
    return {};
}

int Program::run() {
    auto ended = app_.desktop.loop.run([this] { return setup(); });
    // Whatever ended the loop, nothing may keep the process waiting for long now.
    stop_work();
    bool settled = settle();
    settled_ = settled;
    // A last step still to come (the updated program's start) goes first.
    if (ended && !last_step_) end_if_unsettled(*ended);
    if (!ended) {
        std::fprintf(stderr, "%.*s%s\n", static_cast<int>(kSetupFailurePrefix.size()), kSetupFailurePrefix.data(),
                     ended.error().message.c_str());
        std::fflush(stderr);
        return kSetupFailureStatus;
    }
    return *ended;
}

}  // namespace corbelwick::shell
