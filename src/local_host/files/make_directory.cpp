#include "local_host/files/make_directory.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "common/unique_fd.hpp"
#include "local_host/files/open_beneath.hpp"
#include "local_host/files/path_components.hpp"
#include "local_host/host_texts.hpp"

namespace corbelwick::local_host {

HostResult<void> make_directory_beneath(std::filesystem::path const& root, std::string_view path) {
    UniqueFd root_fd = TRY(open_root_directory(root));
    return make_directory_beneath(root_fd.get(), root, path);
}

HostResult<void> make_directory_beneath(int root_fd, std::filesystem::path const& root, std::string_view path) {
    auto const target = TRY(checked_path(root_fd, root, path, false));
    // Walking by descriptor could go on past the system's path limit; a directory made
    // there could not be named by its path again (by us, the sandbox or the user's tools).
    if (target.native().size() >= PATH_MAX) return HostError::from_errno(ENAMETOOLONG);
    std::vector<std::string_view> components = normal_components(path);
    UniqueFd current(::openat(root_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current) return last_os_error();
    for (std::size_t i = 0; i < components.size(); ++i) {
        bool last = i + 1 == components.size();
        std::string name(components[i]);
        constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        UniqueFd next(::openat(current.get(), name.c_str(), kFlags));
        if (!next && errno == ENOENT) {
            if (::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return last_os_error();
            next.reset(::openat(current.get(), name.c_str(), kFlags));
        }
        if (!next) {
            // A file (or a link put in place since the check) where a directory belongs.
            if (last && (errno == ENOTDIR || errno == ELOOP))
                return HostError(codes::NOT_A_DIRECTORY, texts::kNotADirectory);
            return last_os_error();
        }
        current = std::move(next);
    }
    return {};
}

}  // namespace corbelwick::local_host
