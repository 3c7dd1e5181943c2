#include "platform/gtk/deep_links.hpp"

#include <algorithm>
#include <cctype>

namespace corbelwick::platform::gtk {

std::vector<std::string> scheme_links(std::vector<std::string> const& arguments, std::string_view scheme) {
    std::vector<std::string> links;
    for (auto const& argument : arguments) {
        if (argument.size() <= scheme.size() || argument[scheme.size()] != ':') continue;
        bool same = std::equal(scheme.begin(), scheme.end(), argument.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        });
        if (same) links.push_back(argument);
    }
    return links;
}

GtkDeepLinks::GtkDeepLinks(MainThread& main, std::vector<std::string> startup_urls)
    : main_(main), startup_urls_(std::move(startup_urls)), handler_(std::make_shared<OpenUrlsHandler>()) {}

void GtkDeepLinks::set_open_urls_handler(OpenUrlsHandler handler) { *handler_ = std::move(handler); }

void GtkDeepLinks::deliver(std::vector<std::string> urls) {
    if (urls.empty()) return;
    main_.post([handler = handler_, urls = std::move(urls)] {
        if (*handler) (*handler)(urls);
    });
}

}  // namespace corbelwick::platform::gtk
