#include "shell/windows/deep_links.hpp"

#include "common/url/url.hpp"
#include "common/utf8.hpp"
#include "manifest/configuration.hpp"
#include "shell/windows/main_window.hpp"

#include <set>
#include <system_error>

namespace corbelwick::shell {

void emit_deep_link(App const& app, std::string const& link) {
    (void)app.desktop.bridge.emit(std::string(kDeepLinkEvent), link);
    auto main = app.desktop.windows.find_window(std::string(kMainWindowLabel));
    if (!main) return;
    (void)main->show();
    (void)main->unminimize();
    (void)main->set_focus();
}

void setup_deep_links(App const& app) {
    app.desktop.deep_links.set_open_urls_handler([app](std::vector<std::string> const& urls) {
        for (auto const& url : urls) emit_deep_link(app, url);
    });
}

std::vector<std::string> startup_deep_links(App const& app, std::vector<std::string> const& arguments) {
    std::vector<std::string> links;
    std::set<std::string> argument_forms;
    for (auto const& argument : arguments) {
        if (!is_valid_utf8(argument) || !argument.starts_with(kDeepLinkPrefix)) continue;
        links.push_back(argument);
        if (auto url = Url::parse(argument)) argument_forms.insert(url->href());
    }
    for (auto& url : app.desktop.deep_links.startup_urls())
        if (!argument_forms.contains(url)) links.push_back(std::move(url));
    return links;
}

std::vector<std::string> unique_startup_deep_links(std::vector<std::string> const& links) {
    std::vector<std::string> unique;
    std::set<std::string> seen;
    for (auto const& link : links)
        if (seen.insert(link).second) unique.push_back(link);
    return unique;
}

std::vector<std::string> arguments_without_links(std::vector<std::string> const& arguments) {
    std::vector<std::string> kept;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        auto const& argument = arguments[i];
        if (argument.starts_with(kDeepLinkPrefix)) continue;
        if (is_valid_utf8(argument)) {
            auto url = Url::parse(argument);
            if (url && url->scheme() == manifest::kDeepLinkScheme) continue;
        }
        kept.push_back(argument);
    }
    return kept;
}

Result<std::jthread> emit_startup_deep_links(App const& app, std::vector<std::string> const& arguments,
                                             std::chrono::milliseconds longest_wait) {
    auto links = startup_deep_links(app, arguments);
    if (links.empty()) return std::jthread();
    auto deadline = std::chrono::steady_clock::now() + longest_wait;
    try {
        return std::jthread([app, links = std::move(links), deadline](std::stop_token stop) {
            (void)app.desktop.bridge.event_listeners().wait_for_listener(std::string(kMainWindowLabel),
                                                                       std::string(kDeepLinkEvent), deadline, stop);
            if (stop.stop_requested()) return;
            for (auto const& link : unique_startup_deep_links(links)) emit_deep_link(app, link);
        });
    } catch (std::system_error const& e) {
        return Error(std::string("failed to start the deep-link thread: ") + e.what());
    }
}

}  // namespace corbelwick::shell
