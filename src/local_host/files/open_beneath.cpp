#include "local_host/files/open_beneath.hpp"

#include <fcntl.h>

#include <string>

#include "local_host/host_texts.hpp"

namespace corbelwick::local_host {

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;

bool holds_nul(std::string_view name) { return name.find('\0') != std::string_view::npos; }

}  // namespace

std::string os_error_text(int error_number) { return HostError::from_errno(error_number).message; }

HostResult<UniqueFd> open_root_directory(std::filesystem::path const& root) {
    UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return last_os_error();
    return fd;
}

HostResult<UniqueFd> open_file_beneath(std::filesystem::path const& root,
                                       std::span<std::string_view const> components, int extra_flags) {
    UniqueFd root_fd = TRY(open_root_directory(root));
    return open_file_beneath(root_fd.get(), components, extra_flags);
}

HostResult<UniqueFd> open_file_beneath(int root_fd, std::span<std::string_view const> components, int extra_flags) {
    if (components.empty()) return HostError(codes::INVALID_PATH, texts::kFilePathRequired);
    UniqueFd current;
    for (std::size_t i = 0; i < components.size(); ++i) {
        std::string_view name = components[i];
        if (holds_nul(name)) return HostError(codes::INVALID_PATH, texts::kNulBytes);
        bool last = i + 1 == components.size();
        int flags = last ? (O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | extra_flags) : kDirectoryFlags;
        int const parent = current ? current.get() : root_fd;
        UniqueFd next(::openat(parent, std::string(name).c_str(), flags, 0600));
        if (!next) return HostError(codes::FILE_ACCESS_DENIED, os_error_text(errno));
        current = std::move(next);
    }
    return current;
}

Result<UniqueFd, OpenFailure> open_directory_chain(int dir, std::span<std::string_view const> components) {
    UniqueFd current(::openat(dir, ".", kDirectoryFlags));
    if (!current) return OpenFailure{errno, 0};
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (holds_nul(components[i])) return OpenFailure{EINVAL, i};
        UniqueFd next(::openat(current.get(), std::string(components[i]).c_str(), kDirectoryFlags));
        if (!next) return OpenFailure{errno, i};
        current = std::move(next);
    }
    return current;
}

}  // namespace corbelwick::local_host
