#pragma once
// The X11 system tray of panels that predate StatusNotifier (XEmbed, the freedesktop
// system tray protocol), played on a virtual display: it owns the screen's tray
// selection, tells the display's clients that it manages it, and docks every icon that
// asks (reparents the icon's window into its own and maps it).
//
// Every method may be called from the test thread; the display is served on a thread of
// the tray's own.

#include <atomic>
#include <string>
#include <thread>

namespace corbelwick::test {

class XEmbedTray {
public:
    explicit XEmbedTray(std::string const& display);
    ~XEmbedTray();
    XEmbedTray(XEmbedTray const&) = delete;
    XEmbedTray& operator=(XEmbedTray const&) = delete;

    // Whether this tray manages the display's tray (it owns the selection).
    bool serving() const { return serving_; }
    // Whether an icon has been docked, once one was (false after the wait).
    bool docked() const;

private:
    void serve();

    std::string const display_;
    std::atomic<bool> serving_ = false;
    std::atomic<int> docked_ = 0;
    std::atomic<bool> stop_ = false;
    std::atomic<bool> ready_ = false;
    std::thread thread_;
};

}  // namespace corbelwick::test
