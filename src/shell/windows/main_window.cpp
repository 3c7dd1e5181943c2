#include "shell/windows/main_window.hpp"

#include "shell/access/native_access.hpp"
#include "shell/windows/deep_links.hpp"
#include "shell/core/dispatcher.hpp"
#include "shell/windows/page_scripts.hpp"
#include "shell/windows/unreachable_page.hpp"
#include "shell/access/web_url.hpp"
#include "shell/access/white_space.hpp"

namespace corbelwick::shell {

namespace {

bool is_web_scheme(Url const& url) { return url.scheme() == "http" || url.scheme() == "https"; }

bool is_kept_page(Url const& url) {
    return native_access::path_is_under(url.pathname(), "/dashboard") ||
           native_access::path_is_under(url.pathname(), "/auth");
}

void clear_preview(App const& app, bool refocus) {
    if (app.extensions->clear_preview) {
        app.extensions->clear_preview(app, refocus);
        return;
    }
    if (auto preview = app.desktop.windows.find_window("preview")) (void)preview->destroy();
}

}  // namespace

platform::NavigationVerdict decide_main_navigation(App const& app, Url const& target) {
    using platform::NavigationDecision;
    if (target.scheme() == "corbelwick")
        return {NavigationDecision::block, [app, link = target.href()] { emit_deep_link(app, link); }};
    if (!is_desktop_web_url(app.environment, target)) {
        if (!is_web_scheme(target)) return NavigationDecision::block;
        return {NavigationDecision::block, [app, url = target.href()] { (void)app.desktop.url_opener.open_url(url); }};
    }
    std::function<void()> leave_preview;
    if (native_access::path_is_under(target.pathname(), "/auth")) leave_preview = [app] { clear_preview(app, false); };
    if (is_kept_page(target)) return {NavigationDecision::allow, std::move(leave_preview)};
    return {NavigationDecision::block, [app] { (void)navigate_main_window(app); }};
}

bool decide_new_window(App const& app, Url const& target) {
    if (is_web_scheme(target)) (void)app.desktop.url_opener.open_url(target.href());
    return false;
}

Result<void> create_main_window(App const& app) {
    auto const& windows = app.context.configuration.windows;
    auto const* entry = app.context.configuration.window_entry(kMainWindowLabel);
    if (!entry && !windows.empty()) entry = &windows.front();
    if (!entry) return Error("the configuration has no window entry");
    auto chat = TRY(resolve_app_url(app.environment, kChatPath));

    platform::WindowSpec spec;
    spec.config = *entry;
    spec.config.url = platform::WindowUrl::external(chat.href());
    spec.config.create_at_start = false;
    spec.init_scripts = {titlebar_overlay_script(), bridge_script()};
    spec.on_navigation = [app](Url const& target) { return decide_main_navigation(app, target); };
    spec.on_new_window = [app](Url const& target) { return decide_new_window(app, target); };
    spec.on_load_failed = [app](platform::LoadFailure const& failure) { return unreachable_page(app, failure); };
    TRY(app.desktop.windows.create_window(std::move(spec)));
    return {};
}

Result<void> navigate_main_window(App const& app) {
    auto main = app.desktop.windows.find_window(std::string(kMainWindowLabel));
    if (!main) return Error(std::string(kMainWindowNotFound));
    auto chat = TRY(resolve_app_url(app.environment, kChatPath));
    return main->navigate(chat);
}

Result<void> focus_main_window(App const& app) {
    auto main = app.desktop.windows.find_window(std::string(kMainWindowLabel));
    if (!main) return Error(std::string(kMainWindowNotFound));
    if (auto url = main->url(); url && is_desktop_web_url(app.environment, *url) && !is_kept_page(*url))
        (void)navigate_main_window(app);
    TRY(main->show());
    TRY(main->unminimize());
    return main->set_focus();
}

namespace {

CommandOutcome show_main_window(CommandCall const& call) {
    TRY(focus_main_window(call.app));
    return nlohmann::ordered_json(nullptr);
}

CommandOutcome open_external_url(CommandCall const& call) {
    auto url = TRY(Url::parse(trim_white_space(call.arguments.text("url"))));
    if (!is_web_scheme(url)) return Error(std::string(kOnlyHttpText));
    auto trusted = TRY(resolve_app_url(call.app.environment, "/dashboard"));
    if (!native_access::same_trusted_origin(url, trusted)) return Error(std::string(kOnlyOwnUrlsText));
    TRY(call.app.desktop.url_opener.open_url(url.href()));
    return nlohmann::ordered_json(nullptr);
}

}  // namespace

void register_main_window_commands(Dispatcher& dispatcher) {
    dispatcher.register_handler("show_main_window", show_main_window);
    dispatcher.register_handler("open_external_url", open_external_url);
}

}  // namespace corbelwick::shell
