#include "local_host/search/searchable_text.hpp"

#include <cstdint>
#include <cstring>

#include "common/utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corbelwick::local_host {

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
constexpr std::uint64_t kLowSeven = 0x7f7f7f7f7f7f7f7fULL;

std::uint64_t load_word(char const* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// The high bit of each byte of `word` that is zero, and no other bit (exact: no
// borrow from one byte into the next).
std::uint64_t zero_bytes(std::uint64_t word) { return ~(((word & kLowSeven) + kLowSeven) | word) & kHighBits; }

}  // namespace

bool is_searchable_text(std::string_view bytes) {
    char const* const data = bytes.data();
    std::size_t const size = bytes.size();
    std::size_t i = 0;
    while (i < size) {
        // ASCII without NUL, thirty-two bytes at a time, then a word at a time.
#if defined(__SSE2__)
        while (i + 32 <= size) {
            __m128i low = _mm_loadu_si128(reinterpret_cast<__m128i const*>(data + i));
            __m128i high = _mm_loadu_si128(reinterpret_cast<__m128i const*>(data + i + 16));
            __m128i zero = _mm_setzero_si128();
            __m128i nul = _mm_or_si128(_mm_cmpeq_epi8(low, zero), _mm_cmpeq_epi8(high, zero));
            if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(low, high), nul)) != 0) break;
            i += 32;
        }
#endif
        while (i + 8 <= size) {
            std::uint64_t word = load_word(data + i);
            if ((word & kHighBits) != 0 || zero_bytes(word) != 0) break;
            i += 8;
        }
        if (i == size) break;
        auto byte = static_cast<unsigned char>(data[i]);
        if (byte == 0) return false;
        if (byte < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = utf8_sequence_length(bytes.substr(i));
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::size_t count_line_feeds(std::string_view bytes) {
    constexpr std::uint64_t kLineFeeds = 0x0a0a0a0a0a0a0a0aULL;
    char const* const data = bytes.data();
    std::size_t const size = bytes.size();
    std::size_t count = 0;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8)
        count += (zero_bytes(load_word(data + i) ^ kLineFeeds) >> 7) * 0x0101010101010101ULL >> 56;
    for (; i < size; ++i)
        count += data[i] == '\n' ? 1 : 0;
    return count;
}

}  // namespace corbelwick::local_host
