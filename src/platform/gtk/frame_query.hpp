#pragma once
// Which frame navigates: WebKitGTK asks the program about every frame's navigation
// without saying. The program's web-process extension (web_extension/frame_query.h)
// sees the page's documents and tells whether an embedded frame points at a URL.
//
// Main thread only.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <string>

namespace corbelwick::platform::gtk {

class FrameQuery {
public:
    // Loads the extension from `extension_dir` into `context`'s web processes. Without
    // it active() is false and windows judge every navigation as the top-level frame's.
    FrameQuery(WebKitWebContext* context, std::filesystem::path const& extension_dir);

    bool active() const { return active_; }
    // Asks `view`'s page whether an embedded frame points at `url`; `answer` gets true
    // for a frame, false for no frame, no answer within a bound, or an inactive query.
    // Called on the main thread, later, never before ask() returns.
    void ask(WebKitWebView* view, std::string const& url, std::function<void(bool frame)> answer) const;

private:
    bool active_ = false;
};

// The extension's folder beside the running executable ("web-extensions"), where the
// build puts it; empty when the executable's path is unknown.
std::filesystem::path web_extension_dir();

}  // namespace corbelwick::platform::gtk
