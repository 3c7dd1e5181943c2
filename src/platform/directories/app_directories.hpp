#pragma once
// Where the program keeps its files: the application data directory
// ($XDG_DATA_HOME/<identifier>, default ~/.local/share/<identifier>) and the configuration
// directory ($XDG_CONFIG_HOME/<identifier>, default ~/.config/<identifier>). Shells use
// these for `data_dir` and `config_dir`.

#include "common/environment.hpp"
#include "common/result.hpp"

#include <filesystem>
#include <string_view>

namespace corbelwick::platform {

inline constexpr std::string_view kUnknownPath = "unknown path";

// The XDG base directory rules: a variable counts only when it holds an absolute
// path; otherwise the default under $HOME (which must be absolute too). "unknown path"
// when neither resolves. Nothing is created here.
Result<std::filesystem::path> app_data_dir(Environment const& environment, std::string_view identifier);
Result<std::filesystem::path> app_config_dir(Environment const& environment, std::string_view identifier);

}  // namespace corbelwick::platform
