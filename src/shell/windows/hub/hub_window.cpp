#include "shell/windows/hub/hub_window.hpp"

#include "shell/core/dispatcher.hpp"
#include "shell/windows/hub/hub_access.hpp"
#include "shell/windows/hub/hub_geometry.hpp"
#include "shell/windows/hub/hub_relay.hpp"
#include "shell/windows/hub/placement.hpp"
#include "shell/windows/hub/preview_window.hpp"
#include "shell/windows/hub/window_geometry.hpp"
#include "shell/windows/main_window.hpp"
#include "shell/windows/page_scripts.hpp"
#include "shell/access/web_url.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace corbelwick::hub_window {

namespace {

std::shared_ptr<platform::Window> find(shell::App const& app, std::string_view label) {
    return app.desktop.windows.find_window(std::string(label));
}

std::uint32_t saturating_minus(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

// The width the last hub had, at least the least width; the default without one.
double desired_width(shell::App const& app) {
    auto dir = app.desktop.user.data_dir();
    if (!dir) return kDefaultWidth;
    auto saved = read_geometry(*dir / kGeometryFileName);
    if (!saved) return kDefaultWidth;
    return std::fmax(saved->width, kLeastWidth);
}

// Beside the main window on the chosen monitor, as tall as the main window's frame.
Result<void> place(platform::Window& hub, platform::Window const& main, placement::ScreenRect const& anchor,
                   placement::ScreenRect const& work, double scale) {
    // On the chosen monitor first, so that the frame it reports is that monitor's.
    TRY(hub.set_position({placement::to_pixel(work.x), placement::to_pixel(work.y)}));
    auto inner = TRY(hub.inner_size());
    auto frame = TRY(frame_height(hub, main));
    auto reference = to_size_rounded(std::min(work.height, anchor.height));
    auto target = std::max<std::uint32_t>(saturating_minus(reference, frame), 1);
    TRY(hub.set_min_size(platform::PhysicalSize{std::min(to_size_truncated(kLeastWidth * scale), inner.width),
                                                std::min(to_size_truncated(kMinHeight * scale), target)}));
    TRY(hub.set_size({inner.width, target}));
    auto placed = TRY(hub.outer_size());
    return hub.set_position(placement::adjacent_position(anchor, work, placed.width, placed.height, kGap * scale));
}

Result<void> bring_forward(platform::Window& hub) {
    TRY(hub.show());
    TRY(hub.unminimize());
    return hub.set_focus();
}

// Best effort: any value that cannot be read, or a write that fails, skips the save.
void save_geometry(shell::App const& app, platform::Window& hub) {
    auto scale = hub.scale_factor();
    if (!scale || !std::isfinite(*scale) || *scale <= 0) return;
    auto position = hub.outer_position();
    auto inner = hub.inner_size();
    auto dir = app.desktop.user.data_dir();
    if (!position || !inner || !dir) return;
    (void)write_geometry(*dir / kGeometryFileName,
                         {position->x / *scale, position->y / *scale, inner->width / *scale, inner->height / *scale});
}

}  // namespace

bool allows_navigation(Url const& target, Url const& hub_url) {
    return same_app_origin(target, hub_url) && target.pathname() == kHubPath;
}

Result<void> create_hub(shell::App const& app) {
    auto url = TRY(shell::resolve_app_url(app.environment, kHubPath));
    // The destroyed notice starts only once the hub is placed: a hub that fails its
    // placement is destroyed without the main page hearing of a hub it never had.
    auto placed = std::make_shared<std::atomic<bool>>(false);

    platform::WindowSpec spec;
    spec.config.label = std::string(kHubLabel);
    spec.config.url = platform::WindowUrl::external(url.href());
    spec.config.title = std::string(kHubTitle);
    spec.config.visible = false;
    spec.config.create_at_start = false;
    spec.init_scripts = {shell::bridge_script()};
    spec.on_navigation = [url](Url const& target) {
        return allows_navigation(target, url) ? platform::NavigationDecision::allow
                                              : platform::NavigationDecision::block;
    };
    spec.on_new_window = [app](Url const& target) { return shell::decide_new_window(app, target); };
    spec.on_title_changed = [app](std::string const& title) {
        if (auto hub = find(app, kHubLabel)) (void)hub->set_title(title);
    };
    spec.on_window_event = [app, placed](platform::Window&, platform::WindowEvent& event) {
        if (event.kind() == platform::WindowEventKind::destroyed && placed->load())
            (void)app.desktop.bridge.emit_to("main", std::string(kHubEvent), {{"kind", "destroyed"}});
    };

    auto main = find(app, shell::kMainWindowLabel);
    if (!main) return Error(std::string(shell::kMainWindowNotFound));
    auto monitor = TRY(main->current_monitor());
    if (!monitor) monitor = TRY(app.desktop.windows.primary_monitor());
    if (!monitor) return Error(std::string(kNoMonitor));
    double scale = usable_scale(monitor->scale_factor);
    auto work = work_area(*monitor);
    auto anchor = TRY(outer_rect(*main));

    double content_width = std::fmin(desired_width(app), work.width / scale);
    double reference_height = std::min(work.height, anchor.height) / scale;
    double content_height = std::fmax(reference_height - kHeightMargin, 1);
    spec.config.width = content_width;
    spec.config.height = content_height;
    spec.config.min_width = std::fmin(content_width, kLeastWidth);
    spec.config.min_height = std::fmin(content_height, kMinHeight);

    auto hub = TRY(app.desktop.windows.create_window(std::move(spec)));
    if (auto placing = place(*hub, *main, anchor, work, scale); !placing) {
        (void)hub->destroy();
        return placing.error();
    }
    placed->store(true);
    return {};
}

Result<void> close_hub(shell::App const& app, std::string const& reason) {
    auto hub = find(app, kHubLabel);
    if (!hub) return {};
    save_geometry(app, *hub);
    // The file is written before the notice, and the notice goes out before the hub is
    // destroyed, so the main page hears "closed" before "destroyed".
    nlohmann::ordered_json closed = {{"kind", "closed"}, {"reason", reason}};
    TRY(app.desktop.bridge.emit_to("main", std::string(kHubEvent), closed));
    return hub->destroy();
}

Result<void> hub_window_action(shell::App const& app, shell::Caller const& caller, std::string const& action) {
    if (action == "open" || action == "focus") {
        if (auto hub = find(app, kHubLabel)) return bring_forward(*hub);
        if (action == "focus") return Error(std::string(kWindowNotFound));
        return create_hub(app);
    }
    if (action == "logout") preview_window::clear(app, false);
    if (action == "abort" || action == "logout" || action == "docked" || action == "close")
        return close_hub(app, action);
    if (action == "show") {
        TRY(caller.window->show());
        return caller.window->set_focus();
    }
    if (action == "main") return shell::focus_main_window(app);
    return Error::coded(shell::HUB_ACTION_DENIED);
}

void register_hub_commands(shell::Dispatcher& dispatcher) {
    dispatcher.register_handler("hub_window_action", [](shell::CommandCall const& call) -> shell::CommandOutcome {
        TRY(hub_window_action(call.app, call.caller, call.arguments.text("action")));
        return nlohmann::ordered_json(nullptr);
    });
    dispatcher.register_handler("hub_window_send", [](shell::CommandCall const& call) -> shell::CommandOutcome {
        TRY(hub_window_send(call.app, call.caller, call.arguments.value("message")));
        return nlohmann::ordered_json(nullptr);
    });
}

}  // namespace corbelwick::hub_window
