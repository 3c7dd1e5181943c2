#include "platform/gtk/window_system.hpp"

#include "platform/gtk/desktop_texts.hpp"
#include "platform/gtk/geometry.hpp"
#include "platform/gtk/tls_trust.hpp"

#include <atomic>

namespace corbelwick::platform::gtk {

namespace {

std::string_view mime_type(std::string_view path) {
    auto ends = [&](std::string_view suffix) { return path.ends_with(suffix); };
    if (ends(".html")) return "text/html";
    if (ends(".js")) return "text/javascript";
    if (ends(".css")) return "text/css";
    if (ends(".json")) return "application/json";
    if (ends(".svg")) return "image/svg+xml";
    if (ends(".png")) return "image/png";
    if (ends(".ico")) return "image/x-icon";
    return "application/octet-stream";
}

// Holds the page's pending promise until the program answers. The answer and the last
// release both happen on the main thread, where WebKit expects them.
class PendingReply {
public:
    PendingReply(MainThread& main, WebKitScriptMessageReply* reply, JSCContext* context)
        : main_(main), reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(context))) {}
    ~PendingReply() {
        auto* reply = reply_;
        auto* context = context_;
        auto release = [reply, context] {
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        };
        if (main_.is_current()) release();
        else main_.post(release);
    }
    PendingReply(PendingReply const&) = delete;
    PendingReply& operator=(PendingReply const&) = delete;

    void answer(IpcAnswer const& answer) {
        if (answered_.exchange(true)) return;
        auto text = page_answer(answer.ok, answer.value);
        auto send = [this, text = std::move(text)] {
            JSCValue* value = jsc_value_new_string(context_, text.c_str());
            webkit_script_message_reply_return_value(reply_, value);
            g_object_unref(value);
        };
        main_.run(send);
    }

private:
    MainThread& main_;
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    std::atomic<bool> answered_{false};
};

}  // namespace

GtkWindowSystem::GtkWindowSystem(MainThread& main, WebOptions options) : main_(main), options_(std::move(options)) {
    context_ = webkit_web_context_new();
    guard_ = std::make_unique<TopFrameGuard>(context_, options_.web_extension_dir);
    webkit_web_context_register_uri_scheme(context_, std::string(kPackagedPageScheme).c_str(), serve_packaged, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPackagedPageScheme).c_str());
    network_handler_ =
        g_signal_connect(g_network_monitor_get_default(), "network-changed", G_CALLBACK(on_network_changed), this);
}

GtkWindowSystem::~GtkWindowSystem() {
    std::map<std::string, std::shared_ptr<WebWindow>> windows;
    {
        std::lock_guard lock(mutex_);
        windows.swap(windows_);
    }
    main_.run([&] {
        g_signal_handler_disconnect(g_network_monitor_get_default(), network_handler_);
        for (auto& [label, window] : windows)
            if (window->alive()) (void)window->destroy();
        windows.clear();
        guard_.reset();
        g_object_unref(context_);
    });
}

void GtkWindowSystem::set_window_event_handler(GlobalWindowEventHandler handler) {
    window_event_handler_ = std::move(handler);
}

void GtkWindowSystem::set_ipc_handler(IpcHandler handler) { ipc_handler_ = std::move(handler); }

Result<std::shared_ptr<Window>> GtkWindowSystem::create_window(WindowSpec spec) {
    auto const& config = spec.config;
    std::string url;
    if (config.url.kind == WindowUrl::Kind::packaged) {
        url = packaged_page_url(config.url.value);
    } else {
        auto parsed = TRY(Url::parse(config.url.value));
        url = parsed.serialize();
    }
    Result<std::shared_ptr<Window>> out = Error(std::string(kLoopEndedText));
    main_.run([&] {
        auto label = config.label;
        {
            std::lock_guard lock(mutex_);
            if (windows_.contains(label)) {
                out = Error(std::string(kWindowExistsText) + label);
                return;
            }
        }
        auto window = WebWindow::create(main_, *this, context_, *guard_, std::move(spec), url);
        if (!window) {
            out = window.error();
            return;
        }
        std::lock_guard lock(mutex_);
        windows_[label] = *window;
        out = std::shared_ptr<Window>(*window);
    });
    return out;
}

std::shared_ptr<Window> GtkWindowSystem::find_window(std::string const& label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::string> GtkWindowSystem::window_labels() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> labels;
    for (auto const& [label, window] : windows_) labels.push_back(label);
    return labels;
}

Result<std::optional<Monitor>> GtkWindowSystem::primary_monitor() const {
    return main_.call(
        [] {
            GdkDisplay* display = gdk_display_get_default();
            if (!display) return Result<std::optional<Monitor>>(std::optional<Monitor>());
            GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
            // X servers without a configured primary output (Xvfb, some multi-head set
            // ups) name none; the first monitor is where new windows appear there.
            if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
            if (!monitor) return Result<std::optional<Monitor>>(std::optional<Monitor>());
            return Result<std::optional<Monitor>>(std::optional<Monitor>(describe_monitor(monitor)));
        },
        Result<std::optional<Monitor>>(Error(std::string(kLoopEndedText))));
}

Result<void> GtkWindowSystem::emit(std::string const& event, nlohmann::ordered_json const& payload) {
    deliver(std::nullopt, event, payload);
    return {};
}

Result<void> GtkWindowSystem::emit_to(std::string const& label, std::string const& event,
                                      nlohmann::ordered_json const& payload) {
    deliver(label, event, payload);
    return {};
}

void GtkWindowSystem::deliver(std::optional<std::string> const& label, std::string const& event,
                              nlohmann::ordered_json const& payload) {
    main_.run([&] {
        std::vector<std::shared_ptr<WebWindow>> targets;
        {
            std::lock_guard lock(mutex_);
            for (auto const& [name, window] : windows_)
                if (!label || *label == name) targets.push_back(window);
        }
        for (auto const& window : targets) {
            for (auto const& listener : listeners_.listeners(window->label(), event))
                window->run_in_page(page_event_delivery(listener.handler_id, listener.event_id, event, payload));
        }
    });
}

void GtkWindowSystem::window_event(WebWindow& window, WindowEvent& event) {
    if (window_event_handler_) window_event_handler_(window, event);
}

void GtkWindowSystem::page_message(WebWindow& window, PageMessage message, bool top_frame,
                                   WebKitScriptMessageReply* reply, JSCContext* context) {
    auto pending = std::make_shared<PendingReply>(main_, reply, context);
    IpcMessage call;
    call.command = std::move(message.command);
    call.arguments = std::move(message.arguments);
    call.webview_label = window.label();
    call.window_label = window.label();
    call.window = window.shared_from_this();
    call.top_frame = top_frame;
    // The window's own record of its top frame, at arrival.
    call.frame_url = window.frame_url();
    if (!ipc_handler_) {
        pending->answer(IpcAnswer{false, "Command " + call.command + " not found"});
        return;
    }
    ipc_handler_(std::move(call), [pending](IpcAnswer answer) { pending->answer(answer); });
}

void GtkWindowSystem::page_replaced(WebWindow& window) { listeners_.clear_window(window.label()); }

bool GtkWindowSystem::trust_certificate(GTlsCertificate* certificate, std::string const& host) {
    if (options_.extra_roots_pem.empty()) return false;
    if (!issued_by_roots(certificate, host, options_.extra_roots_pem)) return false;
    for (auto const& name : certificate_names(certificate))
        webkit_web_context_allow_tls_certificate_for_host(context_, certificate, name.c_str());
    webkit_web_context_allow_tls_certificate_for_host(context_, certificate, host.c_str());
    return true;
}

void GtkWindowSystem::window_destroyed(WebWindow& window) {
    listeners_.clear_window(window.label());
    std::shared_ptr<WebWindow> keep;
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window.label());
    if (it != windows_.end() && it->second.get() == &window) {
        keep = std::move(it->second);
        windows_.erase(it);
    }
    // `keep` goes after the lock: the window may be released here.
}

void GtkWindowSystem::on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
    if (!available) return;
    auto* self = static_cast<GtkWindowSystem*>(data);
    std::vector<std::shared_ptr<WebWindow>> windows;
    {
        std::lock_guard lock(self->mutex_);
        for (auto const& [label, window] : self->windows_) windows.push_back(window);
    }
    for (auto const& window : windows)
        if (window->alive()) window->network_back();
}

void GtkWindowSystem::serve_packaged(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkWindowSystem*>(data);
    char const* uri = webkit_uri_scheme_request_get_uri(request);
    auto url = Url::parse(uri ? uri : "");
    std::optional<std::string> bytes;
    if (url && url->hostname() == "localhost" && self->options_.assets) bytes = self->options_.assets(url->pathname());
    if (!bytes) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto path = url->pathname();
    GBytes* data_bytes = g_bytes_new(bytes->data(), bytes->size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data_bytes);
    webkit_uri_scheme_request_finish(request, stream, gint64(bytes->size()), std::string(mime_type(path)).c_str());
    g_object_unref(stream);
    g_bytes_unref(data_bytes);
}

}  // namespace corbelwick::platform::gtk
