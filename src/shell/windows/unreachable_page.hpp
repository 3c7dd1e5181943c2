#pragma once
// The program's own page for a main window that cannot reach the service: what failed,
// in plain words, and a button that loads the chat page again (which the window also
// does by itself once the network may be back).

#include "platform/window.hpp"
#include "shell/core/app.hpp"

#include <optional>
#include <string_view>

namespace corbelwick::shell {

inline constexpr std::string_view kUnreachableHeading = "CorbelWick cannot reach the service";
inline constexpr std::string_view kUnreachableRecovery =
    "CorbelWick tries again by itself, at once when the network comes back.";
inline constexpr std::string_view kUnreachableRetry = "Try again";

// The page for `failure`, built from the embedded template, with the chat page to load
// again; nullopt when the chat page's URL cannot be resolved (WebKit's page shows then).
std::optional<platform::OwnPage> unreachable_page(App const& app, platform::LoadFailure const& failure);

// Why, in plain words, for the host (and port) the window could not reach.
std::string unreachable_reason(platform::LoadFailureKind kind, std::string_view host);

}  // namespace corbelwick::shell
