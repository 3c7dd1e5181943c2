#include "platform/gtk/load_failure.hpp"

#include <gio/gio.h>

#include <string_view>

namespace corbelwick::platform::gtk {

namespace {

// WebKit's own domain for network failures; its codes (WebKitNetworkError).
constexpr std::string_view kWebKitNetworkDomain = "WebKitNetworkError";
constexpr int kWebKitNetworkFailed = 399;
constexpr int kWebKitNetworkTransport = 300;

}  // namespace

std::optional<LoadFailureKind> network_failure_kind(GError const* error) {
    if (!error) return std::nullopt;
    // WebKit rebuilds the error from the domain's name, so the quarks are compared by
    // name as well.
    std::string_view domain = g_quark_to_string(error->domain);
    if (domain == g_quark_to_string(G_RESOLVER_ERROR))
        return error->code == G_RESOLVER_ERROR_INTERNAL ? LoadFailureKind::other : LoadFailureKind::name_not_resolved;
    if (domain == g_quark_to_string(G_IO_ERROR)) {
        switch (error->code) {
        case G_IO_ERROR_CANCELLED: return std::nullopt;
        case G_IO_ERROR_CONNECTION_REFUSED: return LoadFailureKind::connection_refused;
        case G_IO_ERROR_NETWORK_UNREACHABLE:
        case G_IO_ERROR_HOST_UNREACHABLE: return LoadFailureKind::unreachable;
        case G_IO_ERROR_TIMED_OUT: return LoadFailureKind::timed_out;
        default: return LoadFailureKind::other;
        }
    }
    if (domain == g_quark_to_string(G_TLS_ERROR) || domain == "soup-session-error-quark")
        return LoadFailureKind::other;
    if (domain == kWebKitNetworkDomain && (error->code == kWebKitNetworkFailed || error->code == kWebKitNetworkTransport))
        return LoadFailureKind::other;
    return std::nullopt;
}

}  // namespace corbelwick::platform::gtk
