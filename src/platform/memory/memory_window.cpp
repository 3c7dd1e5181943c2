#include "platform/memory/memory_shell.hpp"

namespace corbelwick::platform {

namespace {
std::string size_text(PhysicalSize s) {
    return std::to_string(s.width) + "x" + std::to_string(s.height);
}
}  // namespace

MemoryWindow::MemoryWindow(MemoryShell& shell, WindowSpec spec, std::string url)
    : shell_(shell), label_(spec.config.label), spec_(std::move(spec)), url_(std::move(url)) {
    title_ = spec_.config.title;
    visible_ = spec_.config.visible;
    inner_ = {static_cast<std::uint32_t>(spec_.config.width),
              static_cast<std::uint32_t>(spec_.config.height)};
}

Result<void> MemoryWindow::check_alive() const {
    if (destroyed_) return Error("window not found: " + label_);
    return {};
}

Result<void> MemoryWindow::op(std::string const& verb, std::string const& detail,
                              std::function<void()> const& apply) {
    std::lock_guard lock(shell_.mutex_);
    std::string line = verb + " " + label_ + (detail.empty() ? "" : " " + detail);
    if (destroyed_) {
        shell_.log_.push_back(line + " failed");
        return Error("window not found: " + label_);
    }
    if (auto failure = shell_.record_locked(line, verb + " " + label_)) return Error(*failure);
    apply();
    return {};
}

Result<Url> MemoryWindow::url() const {
    std::string url;
    {
        std::lock_guard lock(shell_.mutex_);
        TRY(check_alive());
        if (auto it = shell_.failures_.find("url " + label_); it != shell_.failures_.end())
            return Error(it->second);
        url = url_;
    }
    return Url::parse(url);
}

template <class F>
auto MemoryWindow::read_value(char const* key, F get) const -> Result<decltype(get())> {
    std::lock_guard lock(shell_.mutex_);
    TRY(check_alive());
    if (auto it = shell_.failures_.find(std::string(key) + " " + label_);
        it != shell_.failures_.end())
        return Error(it->second);
    return get();
}

Result<double> MemoryWindow::scale_factor() const {
    return read_value("scale_factor", [&] { return scale_; });
}
Result<PhysicalPosition> MemoryWindow::outer_position() const {
    return read_value("outer_position", [&] { return position_; });
}
Result<PhysicalSize> MemoryWindow::outer_size() const {
    return read_value("outer_size",
                      [&] { return PhysicalSize{inner_.width, inner_.height + frame_height_}; });
}
Result<PhysicalSize> MemoryWindow::inner_size() const {
    return read_value("inner_size", [&] { return inner_; });
}
Result<bool> MemoryWindow::is_fullscreen() const {
    return read_value("is_fullscreen", [&] { return fullscreen_; });
}
Result<bool> MemoryWindow::is_maximized() const {
    return read_value("is_maximized", [&] { return maximized_; });
}
Result<bool> MemoryWindow::is_visible() const {
    return read_value("is_visible", [&] { return visible_; });
}

Result<std::optional<Monitor>> MemoryWindow::current_monitor() const {
    std::lock_guard lock(shell_.mutex_);
    TRY(check_alive());
    if (auto it = shell_.failures_.find("current_monitor " + label_); it != shell_.failures_.end())
        return Error(it->second);
    if (!monitor_index_ || *monitor_index_ >= shell_.monitors_.size())
        return std::optional<Monitor>();
    return std::optional<Monitor>(shell_.monitors_[*monitor_index_]);
}

Result<void> MemoryWindow::show() {
    return op("show", "", [&] { visible_ = true; });
}
Result<void> MemoryWindow::hide() {
    return op("hide", "", [&] { visible_ = false; focused_ = false; });
}
Result<void> MemoryWindow::unminimize() {
    return op("unminimize", "", [&] { minimized_ = false; });
}
Result<void> MemoryWindow::set_focus() {
    return op("focus", "", [&] { focused_ = true; });
}
Result<void> MemoryWindow::maximize() {
    return op("maximize", "", [&] { maximized_ = true; });
}
Result<void> MemoryWindow::unmaximize() {
    return op("unmaximize", "", [&] { maximized_ = false; });
}
Result<void> MemoryWindow::start_dragging() {
    return op("start_dragging", "", [] {});
}
Result<void> MemoryWindow::set_title(std::string const& title) {
    return op("set_title", title, [&] { title_ = title; });
}
Result<void> MemoryWindow::set_position(PhysicalPosition p) {
    return op("set_position", std::to_string(p.x) + "," + std::to_string(p.y),
              [&] { position_ = p; });
}
Result<void> MemoryWindow::set_size(PhysicalSize s) {
    return op("set_size", size_text(s), [&] { inner_ = s; });
}
Result<void> MemoryWindow::set_min_size(std::optional<PhysicalSize> s) {
    return op("set_min_size", s ? size_text(*s) : "none", [&] { min_size_ = s; });
}
Result<void> MemoryWindow::navigate(Url const& url) {
    auto text = url.href();
    TRY(op("navigate", text, [&] { url_ = text; }));
    shell_.listeners_.clear_window(label_);
    return {};
}

Result<void> MemoryWindow::close() {
    TRY(op("close", "", [] {}));
    shell_.simulate_close_request(label_);
    return {};
}

Result<void> MemoryWindow::destroy() {
    TRY(op("destroy", "", [&] { destroyed_ = true; visible_ = false; }));
    shell_.remove_window(label_);
    WindowEvent event(WindowEventKind::destroyed);
    shell_.dispatch_window_event(*this, event);
    return {};
}

std::string MemoryWindow::title() const {
    std::lock_guard lock(shell_.mutex_);
    return title_;
}
bool MemoryWindow::visible() const {
    std::lock_guard lock(shell_.mutex_);
    return visible_;
}
bool MemoryWindow::minimized() const {
    std::lock_guard lock(shell_.mutex_);
    return minimized_;
}
bool MemoryWindow::focused() const {
    std::lock_guard lock(shell_.mutex_);
    return focused_;
}
bool MemoryWindow::destroyed() const {
    std::lock_guard lock(shell_.mutex_);
    return destroyed_;
}
std::optional<PhysicalSize> MemoryWindow::min_size() const {
    std::lock_guard lock(shell_.mutex_);
    return min_size_;
}

void MemoryWindow::set_scale_factor(double scale) {
    std::lock_guard lock(shell_.mutex_);
    scale_ = scale;
}
void MemoryWindow::set_outer_position_value(PhysicalPosition position) {
    std::lock_guard lock(shell_.mutex_);
    position_ = position;
}
void MemoryWindow::set_sizes(PhysicalSize inner, std::uint32_t frame_height) {
    std::lock_guard lock(shell_.mutex_);
    inner_ = inner;
    frame_height_ = frame_height;
}
void MemoryWindow::set_monitor_index(std::optional<std::size_t> index) {
    std::lock_guard lock(shell_.mutex_);
    monitor_index_ = index;
}
void MemoryWindow::set_minimized(bool minimized) {
    std::lock_guard lock(shell_.mutex_);
    minimized_ = minimized;
}
void MemoryWindow::set_fullscreen(bool fullscreen) {
    std::lock_guard lock(shell_.mutex_);
    fullscreen_ = fullscreen;
}
void MemoryWindow::set_url_value(std::string url) {
    std::lock_guard lock(shell_.mutex_);
    url_ = std::move(url);
}

NavigationDecision MemoryWindow::simulate_navigation(std::string const& url) {
    auto parsed = Url::parse(url);
    if (!parsed) return NavigationDecision::block;
    NavigationVerdict verdict = spec_.on_navigation ? spec_.on_navigation(*parsed) : NavigationDecision::allow;
    // A simulated navigation is the top-level frame's.
    if (verdict.top_level_effect) verdict.top_level_effect();
    auto decision = verdict.decision;
    if (decision == NavigationDecision::allow) {
        {
            std::lock_guard lock(shell_.mutex_);
            url_ = parsed->href();
        }
        shell_.listeners_.clear_window(label_);
    }
    return decision;
}

bool MemoryWindow::simulate_new_window(std::string const& url) {
    auto parsed = Url::parse(url);
    if (!parsed) return false;
    return spec_.on_new_window ? spec_.on_new_window(*parsed) : false;
}

void MemoryWindow::simulate_title_change(std::string const& title) {
    if (spec_.on_title_changed) spec_.on_title_changed(title);
}

IpcMessage MemoryWindow::make_call(std::string command, nlohmann::json arguments) {
    IpcMessage message;
    message.command = std::move(command);
    message.arguments = std::move(arguments);
    message.webview_label = label_;
    message.window_label = label_;
    message.window = shared_from_this();
    message.top_frame = true;
    std::lock_guard lock(shell_.mutex_);
    message.frame_url = url_;
    return message;
}

}  // namespace corbelwick::platform
