#pragma once
// Where the sandbox launcher lives: beside the program's own executable.

#include <filesystem>

#include "local_host/host_error.hpp"

namespace corbelwick::local_host {

inline constexpr char kSandboxLauncherName[] = "corbelwick-sandbox";

// `directory`/corbelwick-sandbox when it is an executable regular file; otherwise
// "LOCAL_IO_ERROR" naming the missing launcher.
HostResult<std::filesystem::path> sandbox_launcher_in(std::filesystem::path const& directory);

// The launcher beside the running executable (/proc/self/exe).
HostResult<std::filesystem::path> sandbox_launcher_beside_executable();

}  // namespace corbelwick::local_host
