#include "platform/gtk/url_opener.hpp"

#include "platform/gtk/bundled_webkit.hpp"

#include <gio/gio.h>

namespace corbelwick::platform::gtk {

Result<void> GioUrlOpener::open_url(std::string const& url) {
    // Only whether some application takes the URL is checked here; starting it happens
    // in the background, so a slow browser never holds up the caller (often the main
    // thread, inside a navigation decision).
    GFile* file = g_file_new_for_uri(url.c_str());
    char* scheme = g_uri_parse_scheme(url.c_str());
    GAppInfo* handler = nullptr;
    if (scheme) handler = g_app_info_get_default_for_uri_scheme(scheme);
    g_free(scheme);
    g_object_unref(file);
    if (!handler) return Error("no application is set to open " + url);
    g_object_unref(handler);
    GAppLaunchContext* context = g_app_launch_context_new();
    keep_bundle_to_itself(context);
    g_app_info_launch_default_for_uri_async(url.c_str(), context, nullptr, nullptr, nullptr);
    g_object_unref(context);
    return {};
}

}  // namespace corbelwick::platform::gtk
