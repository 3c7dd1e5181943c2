#pragma once
// Links of the program's own scheme ("corbelwick://...") that the desktop hands to it.
//
// Thread rules: startup_urls() may be called from any thread. The handler is installed
// before the event loop runs and is called on the main thread, with no lock held.

#include <functional>
#include <string>
#include <vector>

namespace corbelwick::platform {

using OpenUrlsHandler = std::function<void(std::vector<std::string> const& urls)>;

class DeepLinks {
public:
    virtual ~DeepLinks() = default;
    // Links that started this process, already filtered to the program's scheme.
    virtual std::vector<std::string> startup_urls() const = 0;
    // Called with the links that reach the program while it runs (on Linux they come
    // with a second launch, through the single-instance hand-over).
    virtual void set_open_urls_handler(OpenUrlsHandler handler) = 0;
};

}  // namespace corbelwick::platform
