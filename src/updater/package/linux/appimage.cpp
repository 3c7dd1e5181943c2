#include "updater/package/linux/appimage.hpp"

#include "common/unique_fd.hpp"
#include "common/uuid.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace corbelwick::updater::linux_package {
namespace {

// "67e55044-10b1-426f-9247-bb680e5fe0c8", as an install names its file.
constexpr std::size_t kUuidTextLength = 36;

Result<std::filesystem::path> absolute_variable(Environment const& environment, std::string_view name) {
    auto value = environment ? environment(name) : std::nullopt;
    if (!value || value->empty()) return Error(std::string(kNotAnAppImage));
    std::filesystem::path path(*value);
    if (!path.is_absolute()) return Error("$" + std::string(name) + " is not an absolute path");
    return path;
}

bool lies_within(std::filesystem::path const& inner, std::filesystem::path const& outer) {
    auto mismatch = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return mismatch.first == outer.end() && inner != outer;
}

}  // namespace

Result<AppImage> locate_appimage(Environment const& environment, std::filesystem::path const& running_executable) {
    auto image = TRY(absolute_variable(environment, "APPIMAGE"));
    auto appdir = TRY(absolute_variable(environment, "APPDIR"));

    struct stat status{};
    if (::lstat(image.c_str(), &status) != 0) return Error("$APPIMAGE cannot be read: " + Error::from_os(errno).message);
    if (!S_ISREG(status.st_mode)) return Error("$APPIMAGE is not a regular file");
    if (status.st_uid != ::geteuid()) return Error("$APPIMAGE belongs to another user");

    std::error_code error;
    auto real_appdir = std::filesystem::canonical(appdir, error);
    if (error) return Error("$APPDIR cannot be resolved: " + error.message());
    auto real_executable = std::filesystem::canonical(running_executable, error);
    if (error) return Error("the running program cannot be resolved: " + error.message());
    if (!lies_within(real_executable, real_appdir)) return Error("the running program does not lie inside $APPDIR");
    return AppImage{image};
}

Result<void> replace_appimage(AppImage const& target, std::string_view bytes, DurableFaultInjector const& inject) {
    auto directory = target.image.parent_path();
    UniqueFd dirfd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirfd) return Error::from_os(errno);
    // The image must still be the file that was checked: a regular file of ours.
    struct stat status{};
    auto name = target.image.filename().string();
    if (::fstatat(dirfd.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return Error::from_os(errno);
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) return Error("$APPIMAGE changed before the update");

    ReplaceOptions options;
    options.mode = 0755;
    options.temp_name = temp_name_uuid(std::string(kInstallTempPrefix));
    return replace_file_atomically_at(dirfd.get(), name, bytes, options, inject);
}

std::size_t remove_interrupted_installs(AppImage const& target) {
    auto directory = target.image.parent_path();
    UniqueFd dirfd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirfd) return 0;
    std::error_code error;
    std::filesystem::directory_iterator entries(directory, error);
    if (error) return 0;
    std::size_t removed = 0;
    for (auto const& entry : entries) {
        auto name = entry.path().filename().string();
        if (!name.starts_with(kInstallTempPrefix)) continue;
        auto rest = std::string_view(name).substr(kInstallTempPrefix.size());
        if (rest.size() != kUuidTextLength || !is_uuid(rest)) continue;
        // Looked at and removed through the directory itself, so a name swapped for a
        // link in between is never followed.
        struct stat status{};
        if (::fstatat(dirfd.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) continue;
        if (::unlinkat(dirfd.get(), name.c_str(), 0) == 0) ++removed;
    }
    return removed;
}

}  // namespace corbelwick::updater::linux_package
