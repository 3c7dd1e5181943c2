#include "platform/gtk/bundled_webkit.hpp"

#include <dlfcn.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace corbelwick::platform::gtk {
namespace {

constexpr char kInjectedBundleVariable[] = "WEBKIT_INJECTED_BUNDLE_PATH";
constexpr char kModulesVariable[] = "GIO_EXTRA_MODULES";

// Set once, before WebKit starts a process; read by every start after that.
std::optional<BundledWebKit>& bundled() {
    static std::optional<BundledWebKit> value;
    return value;
}

// The helper a start names, when it is one of the fixed folder's.
std::optional<std::string> fixed_helper(char const* program) {
    std::string_view path = program ? program : "";
    std::string_view folder = CORBELWICK_WEBKIT_HELPER_DIR "/";
    if (!path.starts_with(folder)) return std::nullopt;
    auto name = path.substr(folder.size());
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    return std::string(name);
}

using Spawn = GSubprocess* (*)(GSubprocessLauncher*, gchar const* const*, GError**);

Spawn gio_spawn() {
    static Spawn next = reinterpret_cast<Spawn>(::dlsym(RTLD_NEXT, "g_subprocess_launcher_spawnv"));
    return next;
}

}  // namespace

std::optional<BundledWebKit> bundled_webkit_beside(std::filesystem::path const& program) {
    auto library_dir = program.parent_path().parent_path() / "lib";
    auto helper_dir = library_dir / "webkit2gtk-4.1";
    if (::access((helper_dir / "WebKitWebProcess").c_str(), X_OK) != 0) return std::nullopt;
    return BundledWebKit{helper_dir, library_dir};
}

void use_bundled_webkit(BundledWebKit const& bundled_webkit) {
    bundled() = bundled_webkit;
    ::setenv(kInjectedBundleVariable, (bundled_webkit.helper_dir / "injected-bundle").c_str(), 1);
    ::setenv(kModulesVariable, (bundled_webkit.library_dir / "gio" / "modules").c_str(), 1);
}

void keep_bundle_to_itself(GAppLaunchContext* context) {
    if (!bundled()) return;
    for (char const* name : {kInjectedBundleVariable, kModulesVariable}) g_app_launch_context_unsetenv(context, name);
}

}  // namespace corbelwick::platform::gtk

// GIO's function, seen first by WebKit (see the header).
extern "C" GSubprocess* g_subprocess_launcher_spawnv(GSubprocessLauncher* launcher, gchar const* const* argv,
                                                     GError** error) {
    using namespace corbelwick::platform::gtk;
    auto next = gio_spawn();
    if (!next) {
        g_set_error_literal(error, G_SPAWN_ERROR, G_SPAWN_ERROR_FAILED, "GIO's g_subprocess_launcher_spawnv is missing");
        return nullptr;
    }
    auto const& bundle = bundled();
    auto helper = bundle && argv ? fixed_helper(argv[0]) : std::nullopt;
    if (!helper) return next(launcher, argv, error);

    auto program = (bundle->helper_dir / *helper).string();
    std::vector<gchar const*> words{program.c_str()};
    for (auto word = argv + 1; *word; ++word) words.push_back(*word);
    words.push_back(nullptr);
    // The helpers are the system's build of them: they find the bundled libraries through
    // the library path, which only they are given.
    g_subprocess_launcher_setenv(launcher, "LD_LIBRARY_PATH", bundle->library_dir.c_str(), TRUE);
    return next(launcher, words.data(), error);
}
