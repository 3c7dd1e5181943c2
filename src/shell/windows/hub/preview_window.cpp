#include "shell/windows/hub/preview_window.hpp"

#include "shell/core/dispatcher.hpp"
#include "shell/windows/hub/hub_access.hpp"
#include "shell/windows/hub/placement.hpp"
#include "shell/windows/hub/window_geometry.hpp"
#include "shell/windows/main_window.hpp"
#include "shell/windows/page_scripts.hpp"
#include "shell/access/web_url.hpp"

namespace corbelwick::preview_window {

using hub_window::outer_rect;
using hub_window::to_size_rounded;
using hub_window::usable_scale;
using hub_window::work_area;
using hub_window::placement::centered_position;

namespace {

constexpr double kHeightMarginPoints = 40;
constexpr double kDefaultMinWidth = 640;
constexpr double kDefaultMinHeight = 480;

Result<Url> preview_url(shell::App const& app, std::string const& id) {
    auto url = TRY(shell::resolve_app_url(app.environment, kPreviewPath));
    url.set_search(form_urlencoded_serialize({{"id", id}}));
    return url;
}

std::shared_ptr<platform::Window> find(shell::App const& app, std::string_view label) {
    return app.desktop.windows.find_window(std::string(label));
}

Result<std::shared_ptr<platform::Window>> main_window(shell::App const& app) {
    auto main = find(app, shell::kMainWindowLabel);
    if (!main) return Error(std::string(shell::kMainWindowNotFound));
    return main;
}

// Centres the window over the main window, within the main window's monitor.
Result<void> center_existing(shell::App const& app, platform::Window& preview) {
    auto main = TRY(main_window(app));
    auto monitor = TRY(main->current_monitor());
    if (!monitor) return Error(std::string(kMainMonitorNotFound));
    auto anchor = TRY(outer_rect(*main));
    auto size = TRY(preview.outer_size());
    return preview.set_position(centered_position(anchor, work_area(*monitor), size.width, size.height));
}

Result<void> reuse(shell::App const& app, platform::Window& preview, Url const& url, std::string const& title) {
    TRY(preview.set_title(title));
    TRY(preview.navigate(url));
    TRY(preview.show());
    TRY(preview.unminimize());
    TRY(center_existing(app, preview));
    return preview.set_focus();
}

Result<void> create(shell::App const& app, Url const& url, std::string const& title) {
    auto main = TRY(main_window(app));
    auto current = TRY(main->current_monitor());
    auto primary = TRY(app.desktop.windows.primary_monitor());
    auto monitor = current ? current : primary;
    if (!monitor) return Error(std::string(kNoMonitor));
    double scale = usable_scale(monitor->scale_factor);
    auto work = work_area(*monitor);
    auto anchor = TRY(outer_rect(*main));
    auto const* entry = app.context.configuration.window_entry(shell::kMainWindowLabel);
    if (!entry) return Error(std::string(kMainDefaultsNotFound));

    double content_width = std::min(entry->width, work.width / scale);
    auto reference_height = static_cast<double>(std::min(static_cast<std::uint32_t>(work.height),
                                                         to_size_rounded(entry->height * scale)));
    double content_height = std::max(reference_height / scale - kHeightMarginPoints, 1.0);

    platform::WindowSpec spec;
    spec.config.label = std::string(kPreviewLabel);
    spec.config.url = platform::WindowUrl::external(url.href());
    spec.config.title = title;
    spec.config.visible = false;
    spec.config.create_at_start = false;
    spec.config.width = content_width;
    spec.config.height = content_height;
    spec.config.min_width = std::min(entry->min_width.value_or(kDefaultMinWidth), content_width);
    spec.config.min_height = std::min(entry->min_height.value_or(kDefaultMinHeight), content_height);
    spec.init_scripts = {shell::bridge_script()};
    spec.on_navigation = [url](Url const& target) {
        return allows_navigation(target, url) ? platform::NavigationDecision::allow
                                              : platform::NavigationDecision::block;
    };
    spec.on_new_window = [app](Url const& target) { return shell::decide_new_window(app, target); };
    auto window = TRY(app.desktop.windows.create_window(std::move(spec)));

    // On the chosen monitor first, so that the frame it reports is that monitor's.
    TRY(window->set_position({hub_window::placement::to_pixel(work.x), hub_window::placement::to_pixel(work.y)}));
    auto inner = TRY(window->inner_size());
    auto frame = TRY(hub_window::frame_height(*window, *main));
    auto reference = static_cast<std::uint32_t>(reference_height);
    TRY(window->set_size({inner.width, std::max<std::uint32_t>(reference > frame ? reference - frame : 0, 1)}));
    auto placed = TRY(window->outer_size());
    TRY(window->set_position(centered_position(anchor, work, placed.width, placed.height)));
    TRY(window->show());
    return window->set_focus();
}

}  // namespace

void PreviewState::store(Entry entry) {
    std::lock_guard lock(mutex_);
    entry_ = std::move(entry);
}

std::optional<PreviewFile> PreviewState::find(std::string_view id) const {
    std::lock_guard lock(mutex_);
    if (entry_ && entry_->file.id == id) return entry_->file;
    return std::nullopt;
}

std::optional<PreviewState::Entry> PreviewState::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(entry_, std::nullopt);
}

bool same_origin(Url const& candidate, Url const& trusted) { return hub_window::same_app_origin(candidate, trusted); }

bool allows_navigation(Url const& target, Url const& preview_url) {
    return same_origin(target, preview_url) && target.pathname() == kPreviewPath;
}

Result<void> authorize(shell::App const& app, shell::Caller const& caller) {
    auto trusted = TRY(shell::resolve_app_url(app.environment, kPreviewPath));
    if (caller.label == kPreviewLabel && allows_navigation(caller.page_url, trusted)) return {};
    return Error(std::string(kAccessDenied));
}

Result<void> open_file_preview(shell::App const& app, shell::Caller const& caller, PreviewFile file) {
    TRY(validate(file));
    auto url = TRY(preview_url(app, file.id));
    auto title = window_title(file.name);
    auto state = TRY(app.state.require<PreviewState>("PreviewState"));
    state->store({std::move(file), caller.label});

    auto existing = find(app, kPreviewLabel);
    auto opened = existing ? reuse(app, *existing, url, title) : create(app, url, title);
    if (!opened) {
        clear(app, false);
        return opened.error();
    }
    return {};
}

Result<PreviewFile> read_file_preview(PreviewState const& state, std::string const& id) {
    if (auto file = state.find(id)) return *file;
    return Error(std::string(kFileUnavailable));
}

void close_file_preview(shell::App const& app) { clear(app, true); }

void clear(shell::App const& app, bool refocus) {
    std::optional<PreviewState::Entry> taken;
    if (auto state = app.state.find<PreviewState>()) taken = state->take();
    if (auto preview = find(app, kPreviewLabel)) (void)preview->destroy();
    if (!refocus) return;
    std::shared_ptr<platform::Window> target;
    if (taken) target = find(app, taken->opener);
    if (!target) target = find(app, shell::kMainWindowLabel);
    if (!target) return;
    (void)target->show();
    (void)target->set_focus();
}

void register_preview_commands(shell::Dispatcher& dispatcher) {
    dispatcher.register_handler("open_file_preview", [](shell::CommandCall const& call) -> shell::CommandOutcome {
        TRY(open_file_preview(call.app, call.caller, preview_file_from_json(call.arguments.value("file"))));
        return nlohmann::ordered_json(nullptr);
    });
    dispatcher.register_handler(
        "read_file_preview",
        [](shell::CommandCall const& call) -> shell::CommandOutcome {
            auto state = call.app.state.find<PreviewState>();
            return to_json(TRY(read_file_preview(*state, call.arguments.text("id"))));
        },
        shell::requires_state<PreviewState>({"PreviewState"}));
    dispatcher.register_handler("close_file_preview", [](shell::CommandCall const& call) -> shell::CommandOutcome {
        close_file_preview(call.app);
        return nlohmann::ordered_json(nullptr);
    });
}

}  // namespace corbelwick::preview_window
