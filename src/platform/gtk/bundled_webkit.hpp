#pragma once
// Running the helper processes of a WebKit that travels with the program (the AppImage's).
//
// WebKitGTK starts its web and network processes from the folder its build fixed
// (/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1 on Debian); no setting of this release moves
// it (WEBKIT_EXEC_PATH is read only by developer builds). Helpers of another WebKit
// version than the library's cannot talk to it, so a bundled library needs its bundled
// helpers. WebKit starts each helper through GIO's g_subprocess_launcher_spawnv, with the
// helper's path as the first word: the program defines that function itself (its own
// definitions come first in the dynamic linker's lookup order), and a start of a helper
// from the fixed folder becomes a start of the bundled helper of the same name, with the
// bundled libraries on its library path. Every other call goes to GIO unchanged. The web
// process's injected bundle, also at a fixed path, is moved by WEBKIT_INJECTED_BUNDLE_PATH,
// which WebKit does read; GIO's TLS module (WebKit's HTTPS) comes from the bundle too
// (GIO_EXTRA_MODULES), as the system's would load against libraries it was not built with.
// Those variables are for this program and its WebKit only: applications it starts for
// the user (the browser) do not get them.

#include <gio/gio.h>

#include <filesystem>
#include <optional>

namespace corbelwick::platform::gtk {

struct BundledWebKit {
    std::filesystem::path helper_dir;   // WebKitWebProcess, WebKitNetworkProcess, injected-bundle/
    std::filesystem::path library_dir;  // the libraries the program and its helpers load
};

// The WebKit beside the program: <program folder>/../lib/webkit2gtk-4.1, when it holds a
// web process (the AppImage's layout). None for a program that uses the system's WebKit.
std::optional<BundledWebKit> bundled_webkit_beside(std::filesystem::path const& program);

// Has WebKit start the bundled helpers from now on. Call once, before GTK starts (GIO
// reads its module folders once, WebKit the injected bundle's path at its first process).
void use_bundled_webkit(BundledWebKit const& bundled);

// Removes what use_bundled_webkit set from the environment `context` gives an
// application it launches; nothing when the system's WebKit is in use.
void keep_bundle_to_itself(GAppLaunchContext* context);

}  // namespace corbelwick::platform::gtk
