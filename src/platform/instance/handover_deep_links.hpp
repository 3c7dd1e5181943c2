#pragma once
// The deep-link facility on Linux. The desktop opens a "corbelwick:" link by starting
// the program with the link as an argument, so the links that started this process are
// its own arguments, and a link opened while it runs arrives with a later launch's
// hand-over. Either way each argument that parses as a URL of the scheme is reported as
// the URL parser writes it.
//
// Thread rules: deliver() may be called from any thread (the single-instance guard's);
// the handler runs on the main thread, through the event loop.

#include "platform/deep_links.hpp"
#include "platform/event_loop.hpp"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace corbelwick::platform {

// The arguments (the program's path, the first, is skipped) that are URLs of `scheme`,
// serialised by the URL parser, in order.
std::vector<std::string> scheme_urls(std::vector<std::string> const& arguments, std::string_view scheme);

class HandoverDeepLinks final : public DeepLinks {
public:
    // `arguments`: this process's own, the program's path first.
    HandoverDeepLinks(EventLoop& loop, std::string scheme, std::vector<std::string> const& arguments);

    std::vector<std::string> startup_urls() const override;
    void set_open_urls_handler(OpenUrlsHandler handler) override;

    // A later launch's arguments: its links, if any, go to the handler on the main thread.
    void deliver(std::vector<std::string> const& arguments);

private:
    EventLoop& loop_;
    std::string const scheme_;
    std::vector<std::string> const startup_;
    mutable std::mutex mutex_;
    OpenUrlsHandler handler_;
};

}  // namespace corbelwick::platform
