#include "local_host/files/read_limited.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "local_host/files/open_beneath.hpp"
#include "local_host/files/path_components.hpp"
#include "local_host/host_texts.hpp"

namespace corbelwick::local_host {

namespace {

bool same_version(struct stat const& a, struct stat const& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

HostResult<std::string> read_up_to(int fd, std::size_t max_bytes, std::size_t size_hint) {
    // Room for the expected size and one byte more (which shows end of file or growth),
    // but not zero-filled: the kernel copies into a small buffer that stays in the
    // processor's cache and the string grows by appending, so a large file's memory is
    // written once instead of twice.
    constexpr std::size_t kStepBytes = 128 * 1024;
    std::string bytes;
    bytes.reserve(std::min(max_bytes, size_hint + 1));
    auto step = std::make_unique_for_overwrite<char[]>(kStepBytes);
    while (bytes.size() < max_bytes) {
        ssize_t got = ::read(fd, step.get(), std::min(kStepBytes, max_bytes - bytes.size()));
        if (got < 0) {
            if (errno == EINTR) continue;
            return last_os_error();
        }
        if (got == 0) break;
        bytes.append(step.get(), static_cast<std::size_t>(got));
    }
    return bytes;
}

HostResult<std::string> read_file_limited(std::filesystem::path const& root, std::string_view path,
                                          std::size_t limit) {
    auto components = TRY(safe_components(path));
    UniqueFd root_fd = TRY(open_root_directory(root));
    return read_file_limited(root_fd.get(), path, limit);
}

HostResult<LimitedRead> LimitedRead::open(int root_fd, std::string_view path, std::size_t limit) {
    auto components = TRY(safe_components(path));
    UniqueFd fd = TRY(open_file_beneath(root_fd, components, 0));
    struct stat before {};
    if (::fstat(fd.get(), &before) != 0) return last_os_error();
    if (!S_ISREG(before.st_mode)) return HostError(codes::NOT_A_FILE, texts::kNotAFile);
    if (before.st_nlink >= 2)
        return HostError(codes::HARDLINK_NOT_ALLOWED, texts::kHardLinkNeedsImport);
    if (static_cast<std::uint64_t>(before.st_size) > limit)
        return HostError(codes::FILE_TOO_LARGE,
                         texts::kFileOverLimitPrefix + std::to_string(limit) + " bytes.");
    return LimitedRead(std::move(fd), before, limit);
}

HostResult<std::size_t> LimitedRead::read_some(char* into, std::size_t room) {
    // One byte past the limit shows a file that grew beyond it.
    room = std::min(room, limit_ + 1 - std::min(read_, limit_ + 1));
    for (;;) {
        ssize_t got = room == 0 ? 0 : ::read(fd_.get(), into, room);
        if (got < 0) {
            if (errno == EINTR) continue;
            return last_os_error();
        }
        read_ += static_cast<std::size_t>(got);
        if (read_ > limit_) return HostError(codes::FILE_TOO_LARGE, texts::kFileGrew);
        return static_cast<std::size_t>(got);
    }
}

HostResult<void> LimitedRead::finish() const {
    struct stat after {};
    if (::fstat(fd_.get(), &after) != 0) return last_os_error();
    if (!same_version(before_, after))
        return HostError(codes::FILE_CHANGED, texts::kFileChanged);
    return {};
}

HostResult<std::string> read_file_limited(int root_fd, std::string_view path, std::size_t limit,
                                          std::function<void()> const& after_read) {
    auto file = TRY(LimitedRead::open(root_fd, path, limit));
    std::string bytes = TRY(read_up_to(file.fd(), limit + 1, file.expected_size()));
    if (bytes.size() > limit) return HostError(codes::FILE_TOO_LARGE, texts::kFileGrew);
    if (after_read) after_read();
    TRY(file.finish());
    return bytes;
}

}  // namespace corbelwick::local_host
