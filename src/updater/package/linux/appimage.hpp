#pragma once
// The AppImage this program runs from, and replacing it with a new one.
//
// The AppImage runtime tells its program where it came from through $APPIMAGE (the image
// file) and $APPDIR (where the image is mounted). Both come from the environment, so
// neither is trusted as it stands: the image must be an absolute path to a regular file
// (not a link) owned by this user, and the running executable must lie inside $APPDIR,
// so a variable set by someone else cannot make an update overwrite another file.

#include "common/durable_file.hpp"
#include "common/environment.hpp"
#include "common/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace corbelwick::updater::linux_package {

inline constexpr std::string_view kNotAnAppImage =
    "this program does not run from an AppImage, so it cannot replace itself";
// An install writes the new image beside the old one under this prefix and a UUID, then
// renames it over the old one.
inline constexpr std::string_view kInstallTempPrefix = ".corbelwick-update-";

struct AppImage {
    std::filesystem::path image;  // absolute, a regular file owned by this user
};

// The image this process runs from. `running_executable` is the program's own file
// (production: /proc/self/exe).
Result<AppImage> locate_appimage(Environment const& environment, std::filesystem::path const& running_executable);

// Writes `bytes` beside the image (temporary file, mode 0755, synced), renames it over
// the image and syncs the directory. On an error the old image stays and the temporary
// file is removed. `inject` lets tests fail one step; production passes none.
Result<void> replace_appimage(AppImage const& target, std::string_view bytes,
                              DurableFaultInjector const& inject = {});

// Removes what installs cut short (the process ended mid-write) left beside the image:
// regular files of this user named kInstallTempPrefix and a UUID. Anything else of that
// name (a link, a folder, another user's file) stays, as does a file that cannot be
// removed. Answers how many were removed.
std::size_t remove_interrupted_installs(AppImage const& target);

}  // namespace corbelwick::updater::linux_package
