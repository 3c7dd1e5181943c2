#pragma once
// The GTK window system and page bridge: WebKitGTK windows, the IPC messages of their
// pages and events to those pages. One WebKit web context serves every window, so pages
// share cookies and storage as one browser profile would.
//
// Thread rules as in platform/window_system.hpp and platform/page_bridge.hpp: every
// method may be called from any thread and runs on the main thread. Constructed on the
// main thread after GTK is initialised.

#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/top_frame_guard.hpp"
#include "platform/gtk/web_window.hpp"
#include "platform/page_bridge.hpp"
#include "platform/window_system.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>

namespace corbelwick::platform::gtk {

// The bytes of a packaged page ("/index.html"), or nullopt.
using AssetLookup = std::function<std::optional<std::string>(std::string_view path)>;

struct WebOptions {
    AssetLookup assets;
    // PEM roots the web views trust besides the system's (a test build's own CA);
    // empty for a normal build.
    std::string extra_roots_pem;
    // Where the program's web-process extension lies (top_frame_guard.hpp); empty or
    // missing: navigations of embedded frames are judged as the top-level frame's.
    std::filesystem::path web_extension_dir;
};

class GtkWindowSystem final : public WindowSystem, public PageBridge, private WindowHost {
public:
    GtkWindowSystem(MainThread& main, WebOptions options);
    ~GtkWindowSystem() override;
    GtkWindowSystem(GtkWindowSystem const&) = delete;
    GtkWindowSystem& operator=(GtkWindowSystem const&) = delete;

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

private:
    // WindowHost
    void window_event(WebWindow& window, WindowEvent& event) override;
    void page_message(WebWindow& window, PageMessage message, bool top_frame, WebKitScriptMessageReply* reply,
                      JSCContext* context) override;
    void page_replaced(WebWindow& window) override;
    bool trust_certificate(GTlsCertificate* certificate, std::string const& host) override;
    void window_destroyed(WebWindow& window) override;

    void deliver(std::optional<std::string> const& label, std::string const& event,
                 nlohmann::ordered_json const& payload);
    static void serve_packaged(WebKitURISchemeRequest* request, gpointer self);
    static void on_network_changed(GNetworkMonitor* monitor, gboolean available, gpointer self);

    MainThread& main_;
    WebOptions options_;
    WebKitWebContext* context_ = nullptr;
    std::unique_ptr<TopFrameGuard> guard_;
    gulong network_handler_ = 0;
    GlobalWindowEventHandler window_event_handler_;
    IpcHandler ipc_handler_;
    EventListenerTable listeners_;
    // The live windows; read from any thread, changed on the main thread.
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<WebWindow>> windows_;
};

}  // namespace corbelwick::platform::gtk
