#pragma once
// The program's side of the top-frame guard (web_extension/top_frame_guard.h): WebKitGTK
// asks about every frame's navigation without saying which frame navigates; the
// program's web-process extension finds out when the navigation's request leaves, and
// stops it there when it is the top-level frame's and the window's rule refused it.
//
// What a refused navigation costs: one message to the web process and its answer, and
// the decision waits for that answer; a navigation the rule allows costs nothing.
//
// Main thread only.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace corbelwick::platform::gtk {

class TopFrameGuard {
public:
    // Loads the extension from `extension_dir` into `context`'s web processes. Without
    // it active() is false and windows judge every navigation as the top-level frame's.
    TopFrameGuard(WebKitWebContext* context, std::filesystem::path const& extension_dir);

    bool active() const { return active_; }
    // Holds `view`'s top-level frame to refusing `url`. Before it returns, the message
    // that does it is on its way, ahead of any policy answer given after it. `answer`
    // gets whether the page holds embedded frames (true as well when the page does not
    // answer within a bound, or when the guard is inactive): called on the main thread,
    // later, never before guard() returns.
    void guard(WebKitWebView* view, std::string const& url, std::function<void(bool holds_frames)> answer) const;

    // The URL of a top-level navigation the extension stopped, from a message `view`
    // received; nullopt for any other message.
    static std::optional<std::string> stopped_url(WebKitUserMessage* message);
    // Whether a failed load is the top-level frame's stopped request (nothing to show).
    static bool is_stopped_load(char const* failing_uri);

private:
    bool active_ = false;
};

// The extension's folder beside the running executable ("web-extensions"), where the
// build puts it; empty when the executable's path is unknown.
std::filesystem::path web_extension_dir();

}  // namespace corbelwick::platform::gtk
