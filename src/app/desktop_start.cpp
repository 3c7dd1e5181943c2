#include "app/desktop_start.hpp"

#include "local_host/local_host.hpp"
#include "remote_host/remote_host.hpp"
#include "shell/dispatcher.hpp"
#include "shell/ipc_entry.hpp"
#include "shell/runtime_capabilities.hpp"
#include "shell/web_url.hpp"

#include <cstdio>
#include <thread>

namespace corbelwick::app {

namespace {

constexpr int kSetupFailureStatus = 101;
constexpr std::string_view kChatPath = "/dashboard/chat";

bool is_web_scheme(Url const& url) { return url.scheme() == "http" || url.scheme() == "https"; }

// The main window keeps to the trusted origin; links elsewhere go to the browser.
platform::WindowSpec main_window_spec(platform::Desktop desktop, manifest::ApplicationContext const& context,
                                      Environment const& environment, Url const& chat) {
    platform::WindowSpec spec;
    if (auto const* entry = context.configuration.window_entry("main")) spec.config = *entry;
    else if (!context.configuration.windows.empty()) spec.config = context.configuration.windows.front();
    spec.config.url = platform::WindowUrl::external(chat.serialize());
    spec.on_navigation = [desktop, environment](Url const& target) {
        if (shell::is_desktop_web_url(environment, target)) return platform::NavigationDecision::allow;
        if (is_web_scheme(target)) (void)desktop.url_opener.open_url(target.serialize());
        return platform::NavigationDecision::block;
    };
    spec.on_new_window = [desktop](Url const& target) {
        if (is_web_scheme(target)) (void)desktop.url_opener.open_url(target.serialize());
        return false;
    };
    return spec;
}

}  // namespace

int run_desktop(platform::Desktop desktop, manifest::ApplicationContext& context, Environment environment) {
    platform::StateRegistry state;
    shell::App app{desktop, state, context, environment};
    // No command of the program runs as a task yet; a task would get a thread of its own.
    shell::Dispatcher dispatcher(app, [](std::function<void()> task) { std::thread(std::move(task)).detach(); });
    shell::IpcEntry entry(desktop.bridge, context.authority, dispatcher);
    desktop.bridge.set_ipc_handler(entry.handler());

    std::shared_ptr<local_host::LocalHost> local;
    std::shared_ptr<remote_host::RemoteHost> remote;
    auto setup = [&]() -> Result<void> {
        auto data_dir = TRY(desktop.user.data_dir());
        auto opened = local_host::LocalHost::open(data_dir);
        if (!opened) return Error(opened.error().text());
        local = *opened;
        remote = TRY(remote_host::RemoteHost::create(local, context.configuration.identifier));
        state.manage(remote);
        state.manage(local);
        auto chat = TRY(shell::resolve_app_url(environment, kChatPath));
        TRY(shell::add_runtime_capabilities(*context.authority, chat));
        TRY(desktop.windows.create_window(main_window_spec(desktop, context, environment, chat)));
        return {};
    };
    auto status = desktop.loop.run(setup);
    if (remote) remote->disconnect();
    // Quitting ends every running command's process group first.
    if (local) local->end_running_commands();
    if (!status) {
        std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                     status.error().message.c_str());
        return kSetupFailureStatus;
    }
    return *status;
}

}  // namespace corbelwick::app
