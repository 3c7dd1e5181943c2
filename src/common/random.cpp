#include "common/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace corbelwick {

void fill_random(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::fputs("corbelwick: the kernel's random source failed\n", stderr);
            std::abort();
        }
        done += static_cast<std::size_t>(n);
    }
}

std::string random_alphanumerics(std::size_t count) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr unsigned kSize = sizeof kAlphabet - 1;  // 62
    // Rejection sampling: bytes >= 248 (4 * 62) are dropped so every symbol is equally
    // likely.
    constexpr unsigned kLimit = 256 - 256 % kSize;
    std::string result;
    result.reserve(count);
    std::uint8_t pool[64];
    while (result.size() < count) {
        fill_random(pool);
        for (std::uint8_t byte : pool) {
            if (byte >= kLimit) continue;
            result.push_back(kAlphabet[byte % kSize]);
            if (result.size() == count) break;
        }
    }
    return result;
}

}  // namespace corbelwick
