#pragma once
// One window of the GTK desktop: a GtkWindow holding a WebKitWebView.
//
// Every public method may be called from any thread: each runs on the main thread
// (MainThread) and answers there. Handlers of the window's spec are called on the main
// thread with no lock held. A navigation handler that navigates this window itself is
// never re-entered: navigate() called from inside a policy decision is deferred to an
// idle callback.
//
// The IPC side: the window's top frame gets the page runtime (page_ipc.hpp) with the
// key of PageKeys, and each message's sender is judged by that key; the page URL every
// check uses is the window's own record of the top frame's committed URL (updated for
// same-origin history changes), never anything the page sends.
//
// Navigations (web_window_navigation.cpp): the window's navigation handler rules the
// top-level frame alone. WebKit does not say which frame a navigation is for when it
// asks, so a navigation the handler refuses is held by the top-frame guard
// (top_frame_guard.hpp): an embedded frame's goes on in its frame, the top-level frame's
// is stopped before its request leaves and only then does the refusal's effect run. A
// page that cannot reach its server is replaced by the program's own page, and loaded
// again by LoadRecovery.

#include "platform/gtk/held_press.hpp"
#include "platform/gtk/load_recovery.hpp"
#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/page_ipc.hpp"
#include "platform/gtk/page_keys.hpp"
#include "platform/gtk/top_frame_guard.hpp"
#include "platform/window.hpp"

#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace corbelwick::platform::gtk {

class WebWindow;

// What a window needs from the window system that owns it. Called on the main thread.
class WindowHost {
public:
    virtual ~WindowHost() = default;
    // After the window's own handler has seen the event.
    virtual void window_event(WebWindow& window, WindowEvent& event) = 0;
    // A message from the page; `reply` answers it (the page's promise).
    virtual void page_message(WebWindow& window, PageMessage message, bool top_frame,
                              WebKitScriptMessageReply* reply, JSCContext* context) = 0;
    // The top frame committed a new document: its listeners are gone.
    virtual void page_replaced(WebWindow& window) = 0;
    // A certificate that failed the system's check; true when the web view may trust it.
    virtual bool trust_certificate(GTlsCertificate* certificate, std::string const& host) = 0;
    virtual void window_destroyed(WebWindow& window) = 0;
};

class WebWindow final : public Window, public std::enable_shared_from_this<WebWindow> {
public:
    // Builds the window on the main thread. `url` is what the window first shows.
    static Result<std::shared_ptr<WebWindow>> create(MainThread& main, WindowHost& host, WebKitWebContext* context,
                                                     TopFrameGuard const& guard, WindowSpec spec,
                                                     std::string const& url);
    ~WebWindow() override;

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

    // Main thread only.
    bool alive() const { return window_ != nullptr; }
    WebKitWebView* web_view() const { return view_; }
    // The committed URL of the top frame, as the window recorded it.
    std::string const& frame_url() const { return frame_url_; }
    // Runs `script` in the top frame's page (events to the page).
    void run_in_page(std::string const& script);
    // The system reports a usable network again.
    void network_back();

private:
    // URLs with what follows for the top-level frame.
    using Pending = std::deque<std::pair<std::string, std::function<void()>>>;

    WebWindow(MainThread& main, WindowHost& host, TopFrameGuard const& guard, WindowSpec spec);
    void build(WebKitWebContext* context, std::string const& url);
    void install_scripts();
    // Runs `op` on the main thread against a live window; the window system's text when
    // the window is gone.
    Result<void> on_main(std::function<Result<void>()> op);
    template <class T>
    Result<T> read(std::function<Result<T>()> op) const;

    void handle_event(WindowEventKind kind, bool* close_prevented = nullptr);
    bool request_close();
    bool decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    // A refused navigation of whichever frame: guarded, then let go on (or refused at
    // once when the page holds no frame). `to_fragment`: a move within a document.
    void go_on_guarded(WebKitPolicyDecision* decision, std::string const& target, bool to_fragment,
                       NavigationVerdict verdict);
    // The extension stopped the top-level frame's request for a refused URL.
    void top_frame_stopped(std::string const& url);
    bool decide_response(WebKitResponsePolicyDecision* decision);
    void load_changed(WebKitLoadEvent event);
    // The top-level frame's load failed; true when the window shows something of its own.
    bool load_failed(char const* failing_uri, GError* error);
    // Loads `url` as the program's own navigation (not put to the handler).
    void load_program_page(std::string const& url);
    // The navigation handler's verdict; a navigate() from inside it (or from its effect,
    // run_effect) waits for an idle.
    NavigationVerdict judge(Url const& url);
    void run_effect(std::function<void()> const& effect);
    static void remember(Pending& pending, std::string const& url, std::function<void()> effect);
    static std::optional<std::function<void()>> take(Pending& pending, std::string const& url);

    void uri_changed();
    void message_received(JSCValue* value, WebKitScriptMessageReply* reply);
    bool tls_failed(char const* uri, GTlsCertificate* certificate);
    void destroyed();

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer self);
    static gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* failing_uri, GError*, gpointer self);
    static void on_uri(GObject*, GParamSpec*, gpointer self);
    static void on_title(GObject*, GParamSpec*, gpointer self);
    static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);
    static gboolean on_user_message(WebKitWebView*, WebKitUserMessage*, gpointer self);
    static gboolean on_tls_errors(WebKitWebView*, char*, GTlsCertificate*, GTlsCertificateFlags, gpointer self);

    MainThread& main_;
    WindowHost& host_;
    TopFrameGuard const& guard_;
    std::string const label_;
    WindowSpec spec_;
    // Main thread only.
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    PageKeys keys_;
    std::string frame_url_;
    // The program's own navigation (first URL, navigate()): not put to the handler.
    std::optional<std::string> program_navigation_;
    bool in_policy_ = false;
    // The top-level frame's own load is under way (started, not yet committed or failed).
    bool top_loading_ = false;
    // Navigations the handler refused and let go on guarded, with what follows should the
    // top-level frame prove to be theirs; oldest first, bounded.
    Pending refused_;
    // Allowed navigations' effects, waiting for the top-level frame to start loading.
    Pending allowed_effects_;
    // The program's page for an unreachable service is loading (its commit is not a page
    // of the web showing again).
    bool own_page_loading_ = false;
    LoadRecovery recovery_{[this](std::string const& url) { load_program_page(url); }, [this] { return top_loading_; }};

    HeldPress press_;
    std::optional<GdkRectangle> last_geometry_;
};

}  // namespace corbelwick::platform::gtk
