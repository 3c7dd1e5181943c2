#pragma once
// Deep links on Linux: the desktop starts the program with the link as an argument
// (its .desktop file handles x-scheme-handler/corbelwick). The first process finds them
// in its own arguments; a later link starts a second process, which hands its arguments
// to the running one (single instance) and exits, and the running one delivers them here.

#include "platform/deep_links.hpp"
#include "platform/gtk/main_thread.hpp"

#include <memory>

namespace corbelwick::platform::gtk {

// The arguments that are links of `scheme` ("corbelwick:..." in any case of the
// scheme), in order.
std::vector<std::string> scheme_links(std::vector<std::string> const& arguments, std::string_view scheme);

class GtkDeepLinks final : public DeepLinks {
public:
    GtkDeepLinks(MainThread& main, std::vector<std::string> startup_urls);

    std::vector<std::string> startup_urls() const override { return startup_urls_; }
    void set_open_urls_handler(OpenUrlsHandler handler) override;

    // Links that reached the running program (from any thread); the handler sees them on
    // the main thread. Empty lists are not delivered.
    void deliver(std::vector<std::string> urls);

private:
    MainThread& main_;
    std::vector<std::string> const startup_urls_;
    std::shared_ptr<OpenUrlsHandler> handler_;
};

}  // namespace corbelwick::platform::gtk
