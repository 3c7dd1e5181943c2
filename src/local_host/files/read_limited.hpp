#pragma once
// Reading a whole file beneath a root with a size limit, detecting a file that changes
// while it is read.

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/unique_fd.hpp"
#include "local_host/host_error.hpp"

namespace corbelwick::local_host {

// The bytes of the regular, singly-linked file `path` (workspace-relative) beneath
// `root`, at most `limit` of them. A file whose size or times differ between the status
// taken before and after the read fails with "FILE_CHANGED".
HostResult<std::string> read_file_limited(std::filesystem::path const& root, std::string_view path,
                                          std::size_t limit);
// The same beneath an already opened root directory. `after_read` runs between the read
// and the second status (tests change the file there).
HostResult<std::string> read_file_limited(int root_fd, std::string_view path, std::size_t limit,
                                          std::function<void()> const& after_read = {});

// A regular, singly-linked file beneath a root, opened to be read piece by piece into
// the caller's memory (the search checks and scans each piece while it is still in the
// processor's cache) with the same limit and change detection as read_file_limited.
class LimitedRead {
public:
    // "NOT_A_FILE", "HARDLINK_NOT_ALLOWED", "FILE_TOO_LARGE" (by its status) or the
    // opening's error.
    static HostResult<LimitedRead> open(int root_fd, std::string_view path, std::size_t limit);

    // The size the file's status gave when it was opened.
    std::size_t expected_size() const { return static_cast<std::size_t>(before_.st_size); }
    // Reads at most `room` bytes into `into`; 0 at end of file. "FILE_TOO_LARGE" once the
    // file has given more than the limit.
    HostResult<std::size_t> read_some(char* into, std::size_t room);
    // After end of file: "FILE_CHANGED" when the file's status differs from the one
    // taken when it was opened.
    HostResult<void> finish() const;

    int fd() const { return fd_.get(); }

private:
    LimitedRead(UniqueFd fd, struct stat const& before, std::size_t limit)
        : fd_(std::move(fd)), before_(before), limit_(limit) {}

    UniqueFd fd_;
    struct stat before_ {};
    std::size_t limit_;
    std::size_t read_ = 0;
};

// Reads from `fd` until end of file or until `max_bytes` have been read; `size_hint` is
// the size the caller expects (from fstat), to allocate once.
HostResult<std::string> read_up_to(int fd, std::size_t max_bytes, std::size_t size_hint = 0);

}  // namespace corbelwick::local_host
