#include "platform/gtk/url_opener.hpp"

#include <gio/gio.h>

namespace corbelwick::platform::gtk {

Result<void> GioUrlOpener::open_url(std::string const& url) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        std::string text = error ? error->message : "no application opens this URL";
        g_clear_error(&error);
        return Error(text);
    }
    return {};
}

}  // namespace corbelwick::platform::gtk
