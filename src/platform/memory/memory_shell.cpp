#include "platform/memory/memory_shell.hpp"

#include "common/json.hpp"

#include <cassert>
#include <utility>

namespace corbelwick::platform {

// IpcCall

void IpcCall::record(IpcAnswer answer) {
    {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(answer));
    }
    changed_.notify_all();
}

bool IpcCall::answered() const {
    std::lock_guard lock(mutex_);
    return !answers_.empty();
}

int IpcCall::answer_count() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(answers_.size());
}

IpcAnswer IpcCall::answer() const {
    std::lock_guard lock(mutex_);
    assert(!answers_.empty());
    return answers_.front();
}

bool IpcCall::wait(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return !answers_.empty(); });
}

// MemoryMenuItem

MemoryMenuItem::MemoryMenuItem(MemoryShell& shell, std::string id, std::string text)
    : shell_(shell), id_(std::move(id)), text_(std::move(text)) {}

Result<std::string> MemoryMenuItem::text() const {
    std::lock_guard lock(shell_.mutex_);
    return text_;
}

Result<void> MemoryMenuItem::set_text(std::string const& text) {
    std::lock_guard lock(shell_.mutex_);
    if (auto failure = shell_.record_locked("set_text " + id_ + " " + text, "set_text " + id_))
        return Error(*failure);
    text_ = text;
    return {};
}

// MemoryShell

MemoryShell::MemoryShell() {
    monitors_.push_back({"memory-0", {0, 0}, {1920, 1080}, 1.0});
    primary_ = 0;
}

MemoryShell::~MemoryShell() = default;

std::optional<std::string> MemoryShell::record_locked(std::string const& line,
                                                      std::string const& key) {
    auto it = failures_.find(key);
    if (it != failures_.end()) {
        log_.push_back(line + " failed");
        return it->second;
    }
    log_.push_back(line);
    return std::nullopt;
}

void MemoryShell::set_ipc_handler(IpcHandler handler) {
    std::lock_guard lock(mutex_);
    ipc_handler_ = std::move(handler);
}
void MemoryShell::set_window_event_handler(GlobalWindowEventHandler handler) {
    std::lock_guard lock(mutex_);
    window_event_handler_ = std::move(handler);
}
void MemoryShell::set_menu_event_handler(MenuEventHandler handler) {
    std::lock_guard lock(mutex_);
    menu_handler_ = std::move(handler);
}
void MemoryShell::set_tray_event_handler(TrayEventHandler handler) {
    std::lock_guard lock(mutex_);
    tray_handler_ = std::move(handler);
}
void MemoryShell::set_open_urls_handler(OpenUrlsHandler handler) {
    std::lock_guard lock(mutex_);
    open_urls_handler_ = std::move(handler);
}

Desktop MemoryShell::desktop() {
    return Desktop{*this, *this, *this, *this, *this, *this, *this, *this, *this};
}

Result<int> MemoryShell::run(std::function<Result<void>()> setup) {
    TRY(setup());
    run_posted();
    std::lock_guard lock(mutex_);
    return exit_status_.value_or(0);
}

void MemoryShell::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(task));
    }
    posted_changed_.notify_all();
}

std::size_t MemoryShell::run_posted() {
    std::size_t count = 0;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (posted_.empty()) return count;
            task = std::move(posted_.front());
            posted_.pop_front();
        }
        task();
        ++count;
    }
}

bool MemoryShell::wait_posted(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return posted_changed_.wait_for(lock, timeout, [&] { return !posted_.empty(); });
}

void MemoryShell::set_termination_handler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    termination_handler_ = std::move(handler);
}

bool MemoryShell::simulate_termination_signal() {
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        handler = termination_handler_;
    }
    if (!handler) return false;
    handler();
    return true;
}

void MemoryShell::exit(int status) {
    std::lock_guard lock(mutex_);
    log_.push_back("exit " + std::to_string(status));
    if (!exit_status_) exit_status_ = status;
}

Result<std::shared_ptr<Window>> MemoryShell::create_window(WindowSpec spec) {
    std::string url;
    if (spec.config.url.kind == WindowUrl::Kind::packaged) {
        url = packaged_page_url(spec.config.url.value);
    } else {
        auto parsed = Url::parse(spec.config.url.value);
        if (!parsed) return parsed.error();
        url = parsed->href();
    }
    auto label = spec.config.label;
    std::lock_guard lock(mutex_);
    if (windows_.count(label)) {
        log_.push_back("create_window " + label + " failed");
        return Error("a window with the label \"" + label + "\" already exists");
    }
    if (auto failure = record_locked("create_window " + label, "create_window " + label))
        return Error(*failure);
    std::shared_ptr<MemoryWindow> window(new MemoryWindow(*this, std::move(spec), url));
    window->monitor_index_ = primary_;
    windows_.emplace(label, window);
    return std::shared_ptr<Window>(window);
}

std::shared_ptr<Window> MemoryShell::find_window(std::string const& label) const {
    return window(label);
}

std::shared_ptr<MemoryWindow> MemoryShell::window(std::string const& label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::string> MemoryShell::window_labels() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> labels;
    for (auto const& [label, window] : windows_) labels.push_back(label);
    return labels;
}

Result<std::optional<Monitor>> MemoryShell::primary_monitor() const {
    std::lock_guard lock(mutex_);
    if (auto it = failures_.find("primary_monitor"); it != failures_.end()) return Error(it->second);
    if (!primary_ || *primary_ >= monitors_.size()) return std::optional<Monitor>();
    return std::optional<Monitor>(monitors_[*primary_]);
}

void MemoryShell::deliver_locked(std::optional<std::string> const& target,
                                 std::string const& event, nlohmann::ordered_json const& payload) {
    emissions_.push_back({target, event, payload});
    for (auto const& [label, window] : windows_) {
        if (target && *target != label) continue;
        for (auto const& listener : listeners_.listeners(label, event))
            deliveries_.push_back({label, event, payload, listener.handler_id});
    }
}

Result<void> MemoryShell::emit(std::string const& event, nlohmann::ordered_json const& payload) {
    std::lock_guard lock(mutex_);
    if (auto failure = record_locked("emit " + event + " " + write_compact_json(payload), "emit"))
        return Error(*failure);
    deliver_locked(std::nullopt, event, payload);
    return {};
}

Result<void> MemoryShell::emit_to(std::string const& label, std::string const& event,
                                  nlohmann::ordered_json const& payload) {
    std::lock_guard lock(mutex_);
    if (auto failure = record_locked(
            "emit_to " + label + " " + event + " " + write_compact_json(payload), "emit_to " + label))
        return Error(*failure);
    deliver_locked(label, event, payload);
    return {};
}

Result<std::shared_ptr<MenuItem>> MemoryShell::create_menu_item(std::string const& id,
                                                                std::string const& text) {
    std::lock_guard lock(mutex_);
    if (auto failure = record_locked("create_menu_item " + id + " " + text, "create_menu_item " + id))
        return Error(*failure);
    return std::shared_ptr<MenuItem>(std::make_shared<MemoryMenuItem>(*this, id, text));
}

Result<void> MemoryShell::create_tray(TraySpec spec) {
    std::lock_guard lock(mutex_);
    if (auto failure = record_locked("create_tray " + spec.id, "create_tray"))
        return Error(*failure);
    tray_ = TrayRecord{std::move(spec)};
    return {};
}

std::optional<bool> MemoryShell::shown() const {
    std::lock_guard lock(mutex_);
    return tray_shown_;
}

void MemoryShell::when_shown_known(std::function<void(bool shown)> then) {
    std::optional<bool> known;
    {
        std::lock_guard lock(mutex_);
        known = tray_shown_;
        if (!known) shown_waiters_.push_back(std::move(then));
    }
    if (known) then(*known);
}

void MemoryShell::set_shown_handler(std::function<void(bool shown)> handler) {
    std::lock_guard lock(mutex_);
    shown_handler_ = std::move(handler);
}

void MemoryShell::set_tray_shown(std::optional<bool> shown) {
    std::vector<std::function<void(bool)>> waiters;
    std::function<void(bool)> handler;
    {
        std::lock_guard lock(mutex_);
        if (shown) {
            waiters = std::exchange(shown_waiters_, {});
            // The last known answer, which an unknown one in between does not change.
            if (known_shown_ && *known_shown_ != *shown) handler = shown_handler_;
            known_shown_ = shown;
        }
        tray_shown_ = shown;
    }
    for (auto& waiter : waiters) waiter(*shown);
    if (handler) handler(*shown);
}

Result<std::filesystem::path> MemoryShell::data_dir() const {
    std::lock_guard lock(mutex_);
    if (!data_dir_) return Error("unknown path");
    return *data_dir_;
}

Result<std::filesystem::path> MemoryShell::config_dir() const {
    std::lock_guard lock(mutex_);
    if (!config_dir_) return Error("unknown path");
    return *config_dir_;
}

std::optional<std::string> MemoryShell::system_locale() const {
    std::lock_guard lock(mutex_);
    return locale_;
}

std::vector<std::string> MemoryShell::startup_urls() const {
    std::lock_guard lock(mutex_);
    return startup_urls_;
}

Result<void> MemoryShell::open_url(std::string const& url) {
    std::lock_guard lock(mutex_);
    if (auto failure = record_locked("open_url " + url, "open_url")) return Error(*failure);
    opened_urls_.push_back(url);
    return {};
}

Result<std::optional<std::string>> MemoryShell::choose_folder(std::string const& prompt) {
    std::lock_guard lock(mutex_);
    if (auto failure = record_locked("choose_folder " + prompt, "choose_folder")) return Error(*failure);
    if (folder_choices_.empty()) return std::optional<std::string>();
    auto choice = std::move(folder_choices_.front());
    folder_choices_.pop_front();
    return choice;
}

void MemoryShell::message_dialog(MessageDialog dialog, DialogAnswer answer) {
    std::lock_guard lock(mutex_);
    if (record_locked("message_dialog " + dialog.title + ": " + dialog.message, "message_dialog"))
        return;  // a dialog that cannot be shown never answers
    dialogs_.push_back({std::move(dialog), std::move(answer), false});
}

void MemoryShell::set_monitors(std::vector<Monitor> monitors, std::optional<std::size_t> primary) {
    std::lock_guard lock(mutex_);
    monitors_ = std::move(monitors);
    primary_ = primary;
}
void MemoryShell::set_data_dir(std::optional<std::filesystem::path> dir) {
    std::lock_guard lock(mutex_);
    data_dir_ = std::move(dir);
}
void MemoryShell::set_config_dir(std::optional<std::filesystem::path> dir) {
    std::lock_guard lock(mutex_);
    config_dir_ = std::move(dir);
}
void MemoryShell::set_system_locale(std::optional<std::string> locale) {
    std::lock_guard lock(mutex_);
    locale_ = std::move(locale);
}
void MemoryShell::set_startup_urls(std::vector<std::string> urls) {
    std::lock_guard lock(mutex_);
    startup_urls_ = std::move(urls);
}
void MemoryShell::script_folder_choice(Result<std::optional<std::string>> choice) {
    std::lock_guard lock(mutex_);
    folder_choices_.push_back(std::move(choice));
}
void MemoryShell::fail(std::string key, std::string text) {
    std::lock_guard lock(mutex_);
    failures_[std::move(key)] = std::move(text);
}
void MemoryShell::clear_failure(std::string const& key) {
    std::lock_guard lock(mutex_);
    failures_.erase(key);
}

std::shared_ptr<IpcCall> MemoryShell::simulate_ipc(IpcMessage message) {
    auto call = std::make_shared<IpcCall>();
    IpcHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = ipc_handler_;
    }
    if (!handler) {
        call->record({false, "Command " + message.command + " not found"});
        return call;
    }
    handler(std::move(message), [call](IpcAnswer answer) { call->record(std::move(answer)); });
    return call;
}

void MemoryShell::dispatch_window_event(MemoryWindow& window, WindowEvent& event) {
    GlobalWindowEventHandler global;
    {
        std::lock_guard lock(mutex_);
        global = window_event_handler_;
    }
    if (window.spec_.on_window_event) window.spec_.on_window_event(window, event);
    if (global) global(window, event);
}

void MemoryShell::remove_window(std::string const& label) {
    {
        std::lock_guard lock(mutex_);
        windows_.erase(label);
    }
    listeners_.clear_window(label);
}

bool MemoryShell::simulate_close_request(std::string const& label) {
    auto target = window(label);
    if (!target) return false;
    WindowEvent event(WindowEventKind::close_requested);
    dispatch_window_event(*target, event);
    if (event.close_prevented()) return false;
    {
        std::lock_guard lock(mutex_);
        if (target->destroyed_) return true;  // a handler destroyed it already
        log_.push_back("closed " + label);
        target->destroyed_ = true;
        target->visible_ = false;
    }
    remove_window(label);
    WindowEvent destroyed(WindowEventKind::destroyed);
    dispatch_window_event(*target, destroyed);
    return true;
}

void MemoryShell::simulate_tray_event(TrayEvent event) {
    TrayEventHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = tray_handler_;
    }
    if (handler) handler(event);
}

void MemoryShell::simulate_menu_event(std::string const& item_id) {
    MenuEventHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = menu_handler_;
    }
    if (handler) handler(item_id);
}

void MemoryShell::simulate_open_urls(std::vector<std::string> const& urls) {
    OpenUrlsHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = open_urls_handler_;
    }
    if (handler) handler(urls);
}

bool MemoryShell::answer_dialog(std::size_t index, bool ok) {
    DialogAnswer answer;
    {
        std::lock_guard lock(mutex_);
        if (index >= dialogs_.size() || dialogs_[index].answered) return false;
        dialogs_[index].answered = true;
        answer = dialogs_[index].answer;
    }
    if (answer) answer(ok);
    return true;
}

std::vector<std::string> MemoryShell::log() const {
    std::lock_guard lock(mutex_);
    return log_;
}
void MemoryShell::clear_log() {
    std::lock_guard lock(mutex_);
    log_.clear();
}
std::vector<Emission> MemoryShell::emissions() const {
    std::lock_guard lock(mutex_);
    return emissions_;
}
std::vector<PageDelivery> MemoryShell::page_deliveries() const {
    std::lock_guard lock(mutex_);
    return deliveries_;
}
std::optional<TrayRecord> MemoryShell::tray() const {
    std::lock_guard lock(mutex_);
    return tray_;
}
std::vector<MessageDialog> MemoryShell::dialogs() const {
    std::lock_guard lock(mutex_);
    std::vector<MessageDialog> shown;
    for (auto const& d : dialogs_) shown.push_back(d.dialog);
    return shown;
}
std::vector<std::string> MemoryShell::opened_urls() const {
    std::lock_guard lock(mutex_);
    return opened_urls_;
}
std::optional<int> MemoryShell::exit_status() const {
    std::lock_guard lock(mutex_);
    return exit_status_;
}

}  // namespace corbelwick::platform
