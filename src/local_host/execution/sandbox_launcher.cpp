#include "local_host/execution/sandbox_launcher.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace corbelwick::local_host {

HostResult<std::filesystem::path> sandbox_launcher_in(std::filesystem::path const& directory) {
    auto launcher = directory / kSandboxLauncherName;
    struct stat st {};
    if (::stat(launcher.c_str(), &st) != 0) return last_os_error();
    if (!S_ISREG(st.st_mode) || ::access(launcher.c_str(), X_OK) != 0)
        return HostError::io("The sandbox launcher is not an executable file: " + launcher.string());
    return launcher;
}

HostResult<std::filesystem::path> sandbox_launcher_beside_executable() {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return HostError::from_errno(error.value());
    return sandbox_launcher_in(self.parent_path());
}

}  // namespace corbelwick::local_host
