#include "platform/instance/handover_deep_links.hpp"

#include "common/url/url.hpp"
#include "common/utf8.hpp"

namespace corbelwick::platform {

std::vector<std::string> scheme_urls(std::vector<std::string> const& arguments, std::string_view scheme) {
    std::vector<std::string> urls;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (!is_valid_utf8(arguments[i])) continue;
        auto url = Url::parse(arguments[i]);
        if (url && url->scheme() == scheme) urls.push_back(url->href());
    }
    return urls;
}

HandoverDeepLinks::HandoverDeepLinks(EventLoop& loop, std::string scheme, std::vector<std::string> const& arguments)
    : loop_(loop), scheme_(std::move(scheme)), startup_(scheme_urls(arguments, scheme_)) {}

std::vector<std::string> HandoverDeepLinks::startup_urls() const { return startup_; }

void HandoverDeepLinks::set_open_urls_handler(OpenUrlsHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void HandoverDeepLinks::deliver(std::vector<std::string> const& arguments) {
    auto urls = scheme_urls(arguments, scheme_);
    if (urls.empty()) return;
    loop_.post([this, urls = std::move(urls)] {
        OpenUrlsHandler handler;
        {
            std::lock_guard lock(mutex_);
            handler = handler_;
        }
        if (handler) handler(urls);
    });
}

}  // namespace corbelwick::platform
