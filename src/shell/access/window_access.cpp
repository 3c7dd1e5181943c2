#include "shell/access/window_access.hpp"

#include "shell/access/native_access.hpp"
#include "shell/access/web_url.hpp"

namespace corbelwick::shell {

namespace {
Result<void> authorize(Environment const& environment, std::string_view label, Url const& url,
                       bool dashboard_only) {
    auto trusted = TRY(resolve_app_url(environment, "/dashboard"));
    if (native_access::is_allowed_caller(label, url, trusted, dashboard_only)) return {};
    return desktop_access_denied();
}
}  // namespace

Result<void> authorize_desktop_window(Environment const& environment, Caller const& caller,
                                      bool dashboard_only) {
    return authorize(environment, caller.label, caller.page_url, dashboard_only);
}

Result<void> authorize_desktop_window(Environment const& environment,
                                      platform::Window const& window, bool dashboard_only) {
    auto url = TRY(window.url());
    return authorize(environment, window.label(), url, dashboard_only);
}

}  // namespace corbelwick::shell
