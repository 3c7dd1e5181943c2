#pragma once
// The application context: everything static the program runs from, built once before
// the event loop starts and immutable afterwards, except that the setup adds run-time
// capabilities to its authority.

#include "common/result.hpp"
#include "manifest/assets.hpp"
#include "manifest/configuration.hpp"
#include "platform/types.hpp"
#include "manifest/acl/authority.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

namespace corbelwick::manifest {

struct ApplicationContext {
    Configuration configuration;
    PackageInfo package;
    AssetTable assets;
    std::optional<platform::Icon> default_window_icon;
    // Shared with the IPC entry, which checks every call against it.
    std::shared_ptr<shell::Authority> authority;
};

// The 32x32 RGBA icon windows and the tray show.
platform::Icon default_window_icon();

// Builds the context from the compiled-in data; the asset table moves into it.
Result<ApplicationContext> build_context(AssetTable assets);

// Building resolves thousands of small values recursively; it gets a thread with a
// large stack of its own.
inline constexpr std::size_t kContextThreadStackSize = 8 * 1024 * 1024;
inline constexpr std::string_view kContextThreadFailure = "unable to create thread with 8MiB stack";

// Runs `build` on a new thread with an 8 MiB stack and waits for it. Fails with
// kContextThreadFailure when the thread cannot be started, and with a text naming the
// fault when the builder fails or throws (out of memory).
Result<ApplicationContext> run_on_context_thread(std::function<Result<ApplicationContext>()> build);

// What the process entry calls: the context built by `builder` (build_context by
// default) on the context thread, or the line "failed to build the application
// context: <text>" on standard error and exit status 101.
using ContextBuilder = std::function<Result<ApplicationContext>(AssetTable assets)>;
ApplicationContext build_context_or_exit(AssetTable assets, ContextBuilder builder = build_context);

}  // namespace corbelwick::manifest
