#pragma once
// An in-memory desktop for tests: it provides every platform interface of Desktop.
// Windows, monitors, tray, dialogs and IPC live in plain records, every operation is
// written to an ordered log, and any operation can be made to fail. Tests drive what the
// desktop would do (a page's IPC call, a navigation, the close button, a tray click, a
// menu choice, a deep link, a folder choice) through simulate_* and the scripting calls.
//
// Unlike the real desktop it runs every call on the calling thread; it is thread-safe
// (one mutex, never held while a handler runs), so asynchronous commands may answer
// from worker threads. Tasks given to post() wait in a queue until the test runs them
// with run_posted() (the test thread plays the main thread).
//
// Log lines, in the order the operations happened (failed operations are logged too,
// with " failed" appended):
//   "create_window hub"  "show main"  "hide main"  "unminimize main"  "focus main"
//   "maximize main"  "unmaximize main"  "start_dragging main"  "set_title hub Hub"
//   "set_position hub 10,20"  "set_size hub 400x500"  "set_min_size hub 420x480"
//   "set_min_size hub none"  "navigate main https://..."  "destroy main"
//   "close main" (Window::close) and "closed main" (the close request was not prevented)
//   "emit corbelwick:hub {json}"  "emit_to main corbelwick:hub {json}"
//   "create_menu_item open Open"  "set_text open Open"  "create_tray main"
//   "open_url https://..."  "message_dialog <title>: <message>"
//   "choose_folder <prompt>"  "exit 0"
// Failure keys are the first word of the line, with the window or item label where the
// line has one ("show main", "emit", "open_url").

#include "platform/desktop.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>

namespace corbelwick::platform {

class MemoryShell;

// One call made through simulate_ipc: counts answers so tests can prove "exactly once".
class IpcCall {
public:
    bool answered() const;
    int answer_count() const;
    // The first answer; asserts that there is one.
    IpcAnswer answer() const;
    // Waits until answered; false after `timeout`. The default is generous because it
    // bounds a wait for something that should happen: on a loaded machine a worker
    // thread may take seconds to be scheduled, and the wait ends as soon as it answers.
    bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

private:
    friend class MemoryShell;
    void record(IpcAnswer answer);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<IpcAnswer> answers_;
};

struct Emission {
    std::optional<std::string> target;  // nullopt: all windows
    std::string event;
    nlohmann::ordered_json payload;
};

// An event that reached a page callback registered through listen().
struct PageDelivery {
    std::string window_label;
    std::string event;
    nlohmann::ordered_json payload;
    std::uint64_t handler_id = 0;
};

struct TrayRecord {
    TraySpec spec;
};

struct DialogRecord {
    MessageDialog dialog;
    DialogAnswer answer;
    bool answered = false;
};

class MemoryWindow final : public Window, public std::enable_shared_from_this<MemoryWindow> {
public:
    std::string const& label() const override { return label_; }
    Result<Url> url() const override;
    Result<double> scale_factor() const override;
    Result<PhysicalPosition> outer_position() const override;
    Result<PhysicalSize> outer_size() const override;
    Result<PhysicalSize> inner_size() const override;
    Result<std::optional<Monitor>> current_monitor() const override;
    Result<bool> is_fullscreen() const override;
    Result<bool> is_maximized() const override;
    Result<bool> is_visible() const override;
    Result<void> show() override;
    Result<void> hide() override;
    Result<void> unminimize() override;
    Result<void> set_focus() override;
    Result<void> maximize() override;
    Result<void> unmaximize() override;
    Result<void> start_dragging() override;
    Result<void> set_title(std::string const& title) override;
    Result<void> set_position(PhysicalPosition position) override;
    Result<void> set_size(PhysicalSize size) override;
    Result<void> set_min_size(std::optional<PhysicalSize> size) override;
    Result<void> navigate(Url const& url) override;
    Result<void> close() override;
    Result<void> destroy() override;

    // What the test reads.
    WindowSpec const& spec() const { return spec_; }
    std::string title() const;
    bool visible() const;
    bool minimized() const;
    bool focused() const;
    bool destroyed() const;
    std::optional<PhysicalSize> min_size() const;

    // What the test sets (the window system's side).
    void set_scale_factor(double scale);
    void set_outer_position_value(PhysicalPosition position);
    // Sets the content size; the frame adds `frame` pixels of height (title bar).
    void set_sizes(PhysicalSize inner, std::uint32_t frame_height = 0);
    void set_monitor_index(std::optional<std::size_t> index);  // into the shell's monitors
    void set_minimized(bool minimized);
    void set_fullscreen(bool fullscreen);
    // Sets the URL without any handler (a page that redirected itself).
    void set_url_value(std::string url);

    // The page's side. A navigation the handler allows changes the URL (and forgets the
    // page's listeners); answers the decision.
    NavigationDecision simulate_navigation(std::string const& url);
    // Answers whether the new-window handler allowed it.
    bool simulate_new_window(std::string const& url);
    void simulate_title_change(std::string const& title);
    // Builds a call from this window's page: top-level frame, frame URL = current URL.
    IpcMessage make_call(std::string command, nlohmann::json arguments = nlohmann::json::object());

private:
    friend class MemoryShell;
    MemoryWindow(MemoryShell& shell, WindowSpec spec, std::string url);
    Result<void> op(std::string const& verb, std::string const& detail,
                    std::function<void()> const& apply);
    Result<void> check_alive() const;
    // Reads a value under the shell's lock; fails when destroyed or when a failure is
    // injected for "<key> <label>".
    template <class F>
    auto read_value(char const* key, F get) const -> Result<decltype(get())>;

    MemoryShell& shell_;
    std::string const label_;
    WindowSpec spec_;
    // Guarded by shell_.mutex_.
    std::string url_;
    std::string title_;
    bool visible_ = false;
    bool minimized_ = false;
    bool focused_ = false;
    bool maximized_ = false;
    bool fullscreen_ = false;
    bool destroyed_ = false;
    double scale_ = 1.0;
    PhysicalPosition position_{};
    PhysicalSize inner_{};
    std::uint32_t frame_height_ = 0;
    std::optional<PhysicalSize> min_size_;
    std::optional<std::size_t> monitor_index_;
};

class MemoryMenuItem final : public MenuItem {
public:
    MemoryMenuItem(MemoryShell& shell, std::string id, std::string text);
    std::string const& id() const override { return id_; }
    Result<std::string> text() const override;
    Result<void> set_text(std::string const& text) override;

private:
    MemoryShell& shell_;
    std::string const id_;
    std::string text_;  // guarded by shell_.mutex_
};

class MemoryShell final : public EventLoop,
                          public WindowSystem,
                          public PageBridge,
                          public Tray,
                          public Dialogs,
                          public FolderPicker,
                          public UrlOpener,
                          public UserEnvironment,
                          public DeepLinks {
public:
    MemoryShell();
    ~MemoryShell() override;
    MemoryShell(MemoryShell const&) = delete;
    MemoryShell& operator=(MemoryShell const&) = delete;

    // Every interface at once, as the program takes them.
    Desktop desktop();

    // EventLoop. run() runs `setup` at once, then the posted tasks; it answers setup's
    // error, else the exit status given so far, else 0.
    Result<int> run(std::function<Result<void>()> setup) override;
    void exit(int status) override;
    void post(std::function<void()> task) override;
    void set_termination_handler(std::function<void()> handler) override;
    // WindowSystem
    void set_window_event_handler(GlobalWindowEventHandler handler) override;
    Result<std::shared_ptr<Window>> create_window(WindowSpec spec) override;
    std::shared_ptr<Window> find_window(std::string const& label) const override;
    std::vector<std::string> window_labels() const override;
    Result<std::optional<Monitor>> primary_monitor() const override;
    // PageBridge
    void set_ipc_handler(IpcHandler handler) override;
    Result<void> emit(std::string const& event, nlohmann::ordered_json const& payload) override;
    Result<void> emit_to(std::string const& label, std::string const& event,
                         nlohmann::ordered_json const& payload) override;
    EventListenerTable& event_listeners() override { return listeners_; }
    // Tray
    void set_menu_event_handler(MenuEventHandler handler) override;
    void set_tray_event_handler(TrayEventHandler handler) override;
    Result<std::shared_ptr<MenuItem>> create_menu_item(std::string const& id,
                                                       std::string const& text) override;
    Result<void> create_tray(TraySpec spec) override;
    std::optional<bool> shown() const override;
    void when_shown_known(std::function<void(bool shown)> then) override;
    void set_shown_handler(std::function<void(bool shown)> handler) override;
    // Dialogs, FolderPicker, UrlOpener
    void message_dialog(MessageDialog dialog, DialogAnswer answer) override;
    // Answers the next scripted choice (see script_folder_choice); with none scripted,
    // the user cancels.
    Result<std::optional<std::string>> choose_folder(std::string const& prompt) override;
    Result<void> open_url(std::string const& url) override;
    // UserEnvironment
    Result<std::filesystem::path> data_dir() const override;
    Result<std::filesystem::path> config_dir() const override;
    std::optional<std::string> system_locale() const override;
    // DeepLinks
    std::vector<std::string> startup_urls() const override;
    void set_open_urls_handler(OpenUrlsHandler handler) override;

    // Scripting the desktop.
    // Monitors; `primary` indexes into the list (nullopt: none is primary). New windows
    // are on the primary monitor.
    void set_monitors(std::vector<Monitor> monitors, std::optional<std::size_t> primary);
    void set_data_dir(std::optional<std::filesystem::path> dir);
    void set_config_dir(std::optional<std::filesystem::path> dir);
    void set_system_locale(std::optional<std::string> locale);
    void set_startup_urls(std::vector<std::string> urls);
    // Whether the desktop shows the tray (it does unless told otherwise); nullopt while
    // that is still being heard. A known answer runs the waiting when_shown_known()
    // callbacks, and the shown handler when it changes a known answer, on the calling
    // thread.
    void set_tray_shown(std::optional<bool> shown);
    // The answers of the next choose_folder() calls, in order.
    void script_folder_choice(Result<std::optional<std::string>> choice);
    // Makes every later operation with this key fail with `text` until cleared.
    void fail(std::string key, std::string text);
    void clear_failure(std::string const& key);

    // The desktop's side.
    std::shared_ptr<MemoryWindow> window(std::string const& label) const;
    // Delivers the call to the IPC handler; the answer arrives in the returned record
    // (at once for synchronous commands, later for asynchronous ones).
    std::shared_ptr<IpcCall> simulate_ipc(IpcMessage message);
    // The close button. Answers whether the window closed (no handler prevented it).
    bool simulate_close_request(std::string const& label);
    void simulate_tray_event(TrayEvent event);
    void simulate_menu_event(std::string const& item_id);
    void simulate_open_urls(std::vector<std::string> const& urls);
    // A termination signal (SIGTERM and the like) as the loop delivers it: the handler
    // runs on the calling thread. False when none is set.
    bool simulate_termination_signal();
    // Answers the dialog with the given index (in the order shown); false if there is
    // none or it was answered.
    bool answer_dialog(std::size_t index, bool ok);
    // Runs the tasks posted so far, and those they post, on the calling thread; answers
    // how many ran.
    std::size_t run_posted();
    // Waits until at least one task is posted; false after `timeout`.
    bool wait_posted(std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

    // What happened.
    std::vector<std::string> log() const;
    void clear_log();
    std::vector<Emission> emissions() const;
    std::vector<PageDelivery> page_deliveries() const;
    std::optional<TrayRecord> tray() const;
    std::vector<MessageDialog> dialogs() const;
    std::vector<std::string> opened_urls() const;
    std::optional<int> exit_status() const;

private:
    friend class MemoryWindow;
    friend class MemoryMenuItem;

    // Appends the line; answers the injected failure for `key` if there is one.
    std::optional<std::string> record_locked(std::string const& line, std::string const& key);
    void deliver_locked(std::optional<std::string> const& target, std::string const& event,
                        nlohmann::ordered_json const& payload);
    void dispatch_window_event(MemoryWindow& window, WindowEvent& event);
    void remove_window(std::string const& label);

    mutable std::mutex mutex_;
    IpcHandler ipc_handler_;
    GlobalWindowEventHandler window_event_handler_;
    MenuEventHandler menu_handler_;
    TrayEventHandler tray_handler_;
    OpenUrlsHandler open_urls_handler_;
    std::function<void()> termination_handler_;
    std::map<std::string, std::shared_ptr<MemoryWindow>> windows_;
    std::vector<Monitor> monitors_;
    std::optional<std::size_t> primary_;
    std::optional<std::filesystem::path> data_dir_;
    std::optional<std::filesystem::path> config_dir_;
    std::optional<std::string> locale_;
    std::vector<std::string> startup_urls_;
    std::map<std::string, std::string> failures_;
    std::vector<std::string> log_;
    std::vector<Emission> emissions_;
    std::vector<PageDelivery> deliveries_;
    std::optional<TrayRecord> tray_;
    std::optional<bool> tray_shown_ = true;
    std::optional<bool> known_shown_ = true;  // the last known answer
    std::vector<std::function<void(bool)>> shown_waiters_;
    std::function<void(bool)> shown_handler_;
    std::vector<DialogRecord> dialogs_;
    std::vector<std::string> opened_urls_;
    std::optional<int> exit_status_;
    std::deque<Result<std::optional<std::string>>> folder_choices_;
    std::deque<std::function<void()>> posted_;
    mutable std::condition_variable posted_changed_;
    EventListenerTable listeners_;
};

}  // namespace corbelwick::platform
