#pragma once
// Owns one file descriptor and closes it exactly once.
//
// Move-only: a copy would close the descriptor twice. close(2) errors are ignored on
// destruction (the descriptor is gone either way on Linux); code that must know whether
// buffered data reached the disk syncs before letting the UniqueFd go.

#include <utility>

namespace corbelwick {

class UniqueFd {
public:
    UniqueFd() = default;
    // Takes ownership of `fd` (-1 means "none").
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }

    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(UniqueFd const&) = delete;
    UniqueFd& operator=(UniqueFd const&) = delete;

    // The descriptor, still owned (-1 when empty).
    int get() const { return fd_; }
    // Gives up ownership without closing; the UniqueFd is empty afterwards.
    int release() { return std::exchange(fd_, -1); }
    // Closes the owned descriptor (if any) and takes `fd` instead.
    void reset(int fd = -1);

    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace corbelwick
