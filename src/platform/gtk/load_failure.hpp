#pragma once
// What kind of failure WebKit reports when the top-level frame cannot load a page.

#include "platform/window.hpp"

#include <glib.h>

#include <optional>

namespace corbelwick::platform::gtk {

// The network's failures (no name, refused, unreachable, timed out, a broken
// connection); nullopt for everything else WebKit ends a load with: a cancellation, a
// refusal by a policy decision (the program's own), a download, an unknown scheme.
// WebKit hands on GLib's error domains and codes (the resolver's, GIO's, TLS's, the HTTP
// library's) as they came.
std::optional<LoadFailureKind> network_failure_kind(GError const* error);

}  // namespace corbelwick::platform::gtk
