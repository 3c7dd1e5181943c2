#pragma once
// Injected environment lookup: components ask an Environment for variables instead of
// calling getenv, so tests give them a fixed map and never call setenv.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace corbelwick {

// The variable's value (possibly empty), or nullopt when it is not set.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

// Reads the process environment at each call. Safe to call from any thread as long as
// nothing calls setenv (nothing in this program does).
Environment system_environment();

// A fixed set of variables; everything else is unset.
Environment fixed_environment(std::map<std::string, std::string, std::less<>> variables);

}  // namespace corbelwick
