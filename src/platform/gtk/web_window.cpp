#include "platform/gtk/web_window.hpp"

#include "platform/gtk/desktop_texts.hpp"
#include "platform/gtk/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace corbelwick::platform::gtk {

namespace {

Error gone() { return Error(std::string(kWindowGoneText)); }

std::string origin_of(std::string const& url) {
    auto parsed = Url::parse(url);
    return parsed ? parsed->origin().serialize() : std::string();
}

}  // namespace

WebWindow::WebWindow(MainThread& main, WindowHost& host, TopFrameGuard const& guard, WindowSpec spec)
    : main_(main), host_(host), guard_(guard), label_(spec.config.label), spec_(std::move(spec)) {}

WebWindow::~WebWindow() {
    // The last reference may go on any thread; the widgets belong to the main thread.
    GtkWidget* window = window_;
    if (window) {
        window_ = nullptr;
        main_.post([window] { gtk_widget_destroy(window); });
    }
}

Result<std::shared_ptr<WebWindow>> WebWindow::create(MainThread& main, WindowHost& host, WebKitWebContext* context,
                                                     TopFrameGuard const& guard, WindowSpec spec,
                                                     std::string const& url) {
    std::shared_ptr<WebWindow> window(new WebWindow(main, host, guard, std::move(spec)));
    if (!main.run([&] { window->build(context, url); })) return Error(std::string(kLoopEndedText));
    return window;
}

void WebWindow::build(WebKitWebContext* context, std::string const& url) {
    auto const& config = spec_.config;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), logical_length(config.width), logical_length(config.height));
    if (config.min_width || config.min_height) {
        GdkGeometry hints{};
        hints.min_width = config.min_width ? logical_length(*config.min_width) : 0;
        hints.min_height = config.min_height ? logical_length(*config.min_height) : 0;
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(GTK_WINDOW(window_), config.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window_), config.decorations);
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), config.focus);

    content_ = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, kIpcHandlerName.data(), nullptr);
    g_signal_connect(content_, ("script-message-with-reply-received::" + std::string(kIpcHandlerName)).c_str(),
                     G_CALLBACK(on_message), this);
    install_scripts();

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                         content_, nullptr));
    // The view holds its own reference to the manager.
    g_object_unref(content_);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    gtk_widget_add_events(GTK_WIDGET(view_), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(view_, "button-release-event", G_CALLBACK(on_button_release), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view_, "notify::uri", G_CALLBACK(on_uri), this);
    g_signal_connect(view_, "notify::title", G_CALLBACK(on_title), this);
    g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(on_tls_errors), this);
    g_signal_connect(view_, "user-message-received", G_CALLBACK(on_user_message), this);

    gtk_widget_show(GTK_WIDGET(view_));
    if (config.visible) gtk_widget_show(window_);
    load_program_page(url);
}

void WebWindow::install_scripts() {
    webkit_user_content_manager_remove_all_scripts(content_);
    auto add = [&](std::string const& source) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content_, script);
        webkit_user_script_unref(script);
    };
    // The runtime first: the window's own scripts build on it.
    add(page_ipc_runtime(keys_.next()));
    for (auto const& source : spec_.init_scripts) add(source);
}

Result<void> WebWindow::on_main(std::function<Result<void>()> op) {
    Result<void> result = Error(std::string(kLoopEndedText));
    main_.run([&] { result = window_ ? op() : Result<void>(gone()); });
    return result;
}

template <class T>
Result<T> WebWindow::read(std::function<Result<T>()> op) const {
    Result<T> result = Error(std::string(kLoopEndedText));
    main_.run([&] { result = window_ ? op() : Result<T>(gone()); });
    return result;
}

Result<Url> WebWindow::url() const {
    return read<Url>([&]() -> Result<Url> {
        char const* uri = webkit_web_view_get_uri(view_);
        return Url::parse(uri ? uri : "about:blank");
    });
}

Result<double> WebWindow::scale_factor() const {
    return read<double>([&]() -> Result<double> { return double(gtk_widget_get_scale_factor(window_)); });
}

Result<PhysicalPosition> WebWindow::outer_position() const {
    return read<PhysicalPosition>([&]() -> Result<PhysicalPosition> {
        int scale = gtk_widget_get_scale_factor(window_);
        GdkWindow* gdk = gtk_widget_get_window(window_);
        if (!gdk) {
            int x = 0, y = 0;
            gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
            return PhysicalPosition{x * scale, y * scale};
        }
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk, &frame);
        return PhysicalPosition{frame.x * scale, frame.y * scale};
    });
}

Result<PhysicalSize> WebWindow::outer_size() const {
    return read<PhysicalSize>([&]() -> Result<PhysicalSize> {
        int scale = gtk_widget_get_scale_factor(window_);
        GdkWindow* gdk = gtk_widget_get_window(window_);
        if (!gdk) {
            int width = 0, height = 0;
            gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
            return physical_size(width, height, scale);
        }
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk, &frame);
        return physical_size(frame.width, frame.height, scale);
    });
}

Result<PhysicalSize> WebWindow::inner_size() const {
    return read<PhysicalSize>([&]() -> Result<PhysicalSize> {
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
        return physical_size(width, height, gtk_widget_get_scale_factor(window_));
    });
}

Result<std::optional<Monitor>> WebWindow::current_monitor() const {
    return read<std::optional<Monitor>>([&]() -> Result<std::optional<Monitor>> {
        GdkWindow* gdk = gtk_widget_get_window(window_);
        GdkDisplay* display = gtk_widget_get_display(window_);
        GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
        if (!monitor) return std::optional<Monitor>();
        return std::optional<Monitor>(describe_monitor(monitor));
    });
}

Result<bool> WebWindow::is_fullscreen() const {
    return read<bool>([&]() -> Result<bool> {
        GdkWindow* gdk = gtk_widget_get_window(window_);
        return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    });
}

Result<bool> WebWindow::is_maximized() const {
    return read<bool>([&]() -> Result<bool> { return bool(gtk_window_is_maximized(GTK_WINDOW(window_))); });
}

Result<bool> WebWindow::is_visible() const {
    return read<bool>([&]() -> Result<bool> { return bool(gtk_widget_get_visible(window_)); });
}

Result<void> WebWindow::show() {
    return on_main([&]() -> Result<void> {
        gtk_widget_show(window_);
        return {};
    });
}

Result<void> WebWindow::hide() {
    return on_main([&]() -> Result<void> {
        gtk_widget_hide(window_);
        return {};
    });
}

Result<void> WebWindow::unminimize() {
    return on_main([&]() -> Result<void> {
        gtk_window_deiconify(GTK_WINDOW(window_));
        return {};
    });
}

Result<void> WebWindow::set_focus() {
    return on_main([&]() -> Result<void> {
        gtk_window_present(GTK_WINDOW(window_));
        return {};
    });
}

Result<void> WebWindow::maximize() {
    return on_main([&]() -> Result<void> {
        gtk_window_maximize(GTK_WINDOW(window_));
        return {};
    });
}

Result<void> WebWindow::unmaximize() {
    return on_main([&]() -> Result<void> {
        gtk_window_unmaximize(GTK_WINDOW(window_));
        return {};
    });
}

Result<void> WebWindow::start_dragging() {
    return on_main([&]() -> Result<void> {
        // The window manager takes over the pointer from the press that is still held;
        // without one there is nothing to drag with.
        auto press = press_.take();
        if (!press) return Error(std::string(kNoPressText));
        gtk_window_begin_move_drag(GTK_WINDOW(window_), gint(press->button), press->x_root, press->y_root,
                                   press->time);
        return {};
    });
}

Result<void> WebWindow::set_title(std::string const& title) {
    return on_main([&]() -> Result<void> {
        gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
        return {};
    });
}

Result<void> WebWindow::set_position(PhysicalPosition position) {
    return on_main([&]() -> Result<void> {
        int scale = gtk_widget_get_scale_factor(window_);
        gtk_window_move(GTK_WINDOW(window_), position.x / scale, position.y / scale);
        return {};
    });
}

Result<void> WebWindow::set_size(PhysicalSize size) {
    return on_main([&]() -> Result<void> {
        int scale = gtk_widget_get_scale_factor(window_);
        gtk_window_resize(GTK_WINDOW(window_), std::max(1, int(size.width) / scale),
                          std::max(1, int(size.height) / scale));
        return {};
    });
}

Result<void> WebWindow::set_min_size(std::optional<PhysicalSize> size) {
    return on_main([&]() -> Result<void> {
        if (!size) {
            gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, nullptr, GdkWindowHints(0));
            return {};
        }
        int scale = gtk_widget_get_scale_factor(window_);
        GdkGeometry hints{};
        hints.min_width = int(size->width) / scale;
        hints.min_height = int(size->height) / scale;
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
        return {};
    });
}

Result<void> WebWindow::navigate(Url const& url) {
    return on_main([&]() -> Result<void> {
        auto target = url.serialize();
        if (in_policy_) {
            // Called from a navigation handler while WebKit waits for its decision:
            // starting a load now would re-enter the policy machinery, so it starts once
            // the decision is made.
            main_.post([weak = weak_from_this(), target] {
                auto self = weak.lock();
                if (self && self->window_) self->load_program_page(target);
            });
            return {};
        }
        load_program_page(target);
        return {};
    });
}

Result<void> WebWindow::close() {
    return on_main([&]() -> Result<void> {
        if (request_close()) gtk_widget_destroy(window_);
        return {};
    });
}

Result<void> WebWindow::destroy() {
    return on_main([&]() -> Result<void> {
        gtk_widget_destroy(window_);
        return {};
    });
}

void WebWindow::run_in_page(std::string const& script) {
    if (!view_) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

void WebWindow::handle_event(WindowEventKind kind, bool* close_prevented) {
    // Handlers may destroy this window; keep it alive until they return.
    auto self = shared_from_this();
    WindowEvent event(kind);
    if (spec_.on_window_event) spec_.on_window_event(*this, event);
    host_.window_event(*this, event);
    if (close_prevented) *close_prevented = event.close_prevented();
}

bool WebWindow::request_close() {
    bool prevented = false;
    handle_event(WindowEventKind::close_requested, &prevented);
    return !prevented && window_;
}

void WebWindow::load_changed(WebKitLoadEvent event) {
    if (event == WEBKIT_LOAD_FINISHED) top_loading_ = false;
    if (event == WEBKIT_LOAD_STARTED) {
        top_loading_ = true;
        char const* uri = webkit_web_view_get_uri(view_);
        if (auto effect = take(allowed_effects_, uri ? uri : "")) {
            auto self = shared_from_this();
            run_effect(*effect);
        }
        return;
    }
    if (event != WEBKIT_LOAD_COMMITTED) return;
    top_loading_ = false;
    char const* uri = webkit_web_view_get_uri(view_);
    frame_url_ = uri ? uri : "";
    // The program's page for an unreachable service keeps the recovery going; any other
    // page that shows ends it.
    if (!std::exchange(own_page_loading_, false) || frame_url_ != "about:blank") recovery_.page_shown();
    // The committed document holds the key made at the previous commit; the next one
    // gets a fresh key and the key of the page that was left stops working.
    keys_.rotate();
    install_scripts();
    host_.page_replaced(*this);
}

void WebWindow::uri_changed() {
    // The URI also changes when a load merely starts (and back when it fails); only a
    // change within the committed document's origin (history.pushState, fragments)
    // while no load of the top-level frame is under way is the page's own.
    char const* uri = webkit_web_view_get_uri(view_);
    if (!uri || frame_url_.empty() || top_loading_) return;
    std::string now = uri;
    auto origin = origin_of(now);
    if (!origin.empty() && origin != "null" && origin == origin_of(frame_url_)) frame_url_ = now;
}

void WebWindow::message_received(JSCValue* value, WebKitScriptMessageReply* reply) {
    JSCContext* context = jsc_value_get_context(value);
    if (!jsc_value_is_string(value)) {
        JSCValue* answer = jsc_value_new_string(context, page_answer(false, std::string(kBadIpcText)).c_str());
        webkit_script_message_reply_return_value(reply, answer);
        g_object_unref(answer);
        return;
    }
    char* text = jsc_value_to_string(value);
    auto message = parse_page_message(text);
    g_free(text);
    if (!message) {
        JSCValue* answer = jsc_value_new_string(context, page_answer(false, message.error().message).c_str());
        webkit_script_message_reply_return_value(reply, answer);
        g_object_unref(answer);
        return;
    }
    bool top_frame = keys_.accepts(message->key);
    message->key.clear();
    host_.page_message(*this, std::move(message).value(), top_frame, reply, context);
}

bool WebWindow::tls_failed(char const* uri, GTlsCertificate* certificate) {
    auto url = Url::parse(uri ? uri : "");
    if (!url || !url->has_host()) return false;
    if (!host_.trust_certificate(certificate, url->hostname())) return false;
    // Loading again from inside WebKit's failure report would re-enter the load.
    main_.post([weak = weak_from_this(), target = std::string(uri)] {
        auto self = weak.lock();
        if (self) self->load_program_page(target);
    });
    return true;
}

void WebWindow::destroyed() {
    auto self = shared_from_this();
    handle_event(WindowEventKind::destroyed);
    recovery_.page_shown();
    window_ = nullptr;
    view_ = nullptr;
    content_ = nullptr;
    host_.window_destroyed(*this);
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    // TRUE keeps the window: GTK destroys it only when the request was not prevented.
    return !static_cast<WebWindow*>(self)->request_close();
}

void WebWindow::on_destroy(GtkWidget*, gpointer self) { static_cast<WebWindow*>(self)->destroyed(); }

gboolean WebWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<WebWindow*>(self)->handle_event(WindowEventKind::focused);
    return FALSE;
}

gboolean WebWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<WebWindow*>(self)->handle_event(WindowEventKind::unfocused);
    return FALSE;
}

gboolean WebWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    GdkRectangle now{event->x, event->y, event->width, event->height};
    auto before = self->last_geometry_;
    self->last_geometry_ = now;
    if (!before) return FALSE;
    if (before->x != now.x || before->y != now.y) self->handle_event(WindowEventKind::moved);
    if (self->window_ && (before->width != now.width || before->height != now.height))
        self->handle_event(WindowEventKind::resized);
    return FALSE;
}

gboolean WebWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
    static_cast<WebWindow*>(self)->press_.pressed(
        Press{event->button, int(std::lround(event->x_root)), int(std::lround(event->y_root)), event->time});
    return FALSE;
}

gboolean WebWindow::on_button_release(GtkWidget*, GdkEventButton* event, gpointer self) {
    static_cast<WebWindow*>(self)->press_.released(event->button);
    return FALSE;
}

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self) {
    return static_cast<WebWindow*>(self)->decide_policy(decision, type);
}

void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    static_cast<WebWindow*>(self)->load_changed(event);
}

gboolean WebWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, char* failing_uri, GError* error, gpointer self) {
    return static_cast<WebWindow*>(self)->load_failed(failing_uri, error);
}

void WebWindow::on_uri(GObject*, GParamSpec*, gpointer self) { static_cast<WebWindow*>(self)->uri_changed(); }

void WebWindow::on_title(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    if (!self->spec_.on_title_changed || !self->view_) return;
    char const* title = webkit_web_view_get_title(self->view_);
    auto keep = self->shared_from_this();
    self->spec_.on_title_changed(title ? title : "");
}

gboolean WebWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self) {
    static_cast<WebWindow*>(self)->message_received(value, reply);
    return TRUE;
}

gboolean WebWindow::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    auto stopped = TopFrameGuard::stopped_url(message);
    if (!stopped) return FALSE;
    auto keep = self->shared_from_this();
    self->top_frame_stopped(*stopped);
    return TRUE;
}

gboolean WebWindow::on_tls_errors(WebKitWebView*, char* uri, GTlsCertificate* certificate, GTlsCertificateFlags,
                                  gpointer self) {
    return static_cast<WebWindow*>(self)->tls_failed(uri, certificate);
}

}  // namespace corbelwick::platform::gtk
