#include "local_host/search/searchable_text.hpp"

#include <cstdint>
#include <cstring>

#include "common/utf8.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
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

#if defined(__x86_64__)
bool has_avx2() {
    static bool const supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    return supported;
}

// The sum of the byte lanes of `counts`.
__attribute__((target("avx2"))) std::size_t lane_sum(__m256i counts) {
    __m256i const sums = _mm256_sad_epu8(counts, _mm256_setzero_si256());
    return static_cast<std::size_t>(_mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) +
                                    _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3));
}

// The length of the run of ASCII without NUL at the start of `data`, 128 bytes at a
// time (it may stop up to 127 bytes short of the run's end); with kCountFeeds, the line
// feeds of the run are added to `line_feeds`.
template <bool kCountFeeds>
__attribute__((target("avx2"))) std::size_t ascii_run_wide(char const* data, std::size_t size,
                                                           std::size_t* line_feeds) {
    // The smallest byte as a signed byte is below 1 where one is NUL or not ASCII.
    __m256i const one = _mm256_set1_epi8(1);
    __m256i const feed = _mm256_set1_epi8('\n');
    // Line feeds counted in byte lanes (each block adds at most four to a lane), summed
    // before a lane can overflow.
    constexpr int kBlocksPerSum = 63;
    __m256i counts = _mm256_setzero_si256();
    int blocks = 0;
    std::size_t feeds = 0;
    std::size_t i = 0;
    for (; i + 128 <= size; i += 128) {
        __m256i const a = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(data + i));
        __m256i const b = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(data + i + 32));
        __m256i const c = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(data + i + 64));
        __m256i const d = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(data + i + 96));
        __m256i const smallest = _mm256_min_epi8(_mm256_min_epi8(a, b), _mm256_min_epi8(c, d));
        __m256i const bad = _mm256_cmpgt_epi8(one, smallest);
        if (!_mm256_testz_si256(bad, bad)) break;
        if constexpr (kCountFeeds) {
            __m256i const ab = _mm256_add_epi8(_mm256_cmpeq_epi8(a, feed), _mm256_cmpeq_epi8(b, feed));
            __m256i const cd = _mm256_add_epi8(_mm256_cmpeq_epi8(c, feed), _mm256_cmpeq_epi8(d, feed));
            counts = _mm256_sub_epi8(counts, _mm256_add_epi8(ab, cd));
            if (++blocks == kBlocksPerSum) {
                feeds += lane_sum(counts);
                counts = _mm256_setzero_si256();
                blocks = 0;
            }
        }
    }
    if constexpr (kCountFeeds) *line_feeds += feeds + lane_sum(counts);
    return i;
}

__attribute__((target("avx2,popcnt"))) std::size_t line_feeds_wide(char const* data, std::size_t size,
                                                                   std::size_t& done) {
    __m256i const feed = _mm256_set1_epi8('\n');
    std::size_t count = 0;
    std::size_t i = 0;
    for (; i + 64 <= size; i += 64) {
        __m256i low = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<__m256i const*>(data + i)), feed);
        __m256i high = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<__m256i const*>(data + i + 32)), feed);
        auto bits = static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(low))) |
                    static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high))) << 32;
        count += static_cast<std::size_t>(__builtin_popcountll(bits));
    }
    done = i;
    return count;
}
#endif

}  // namespace

namespace {

// is_searchable_text; with `line_feeds`, also the text's line feeds, counted on the
// same pass (only right for a searchable text).
bool check_text(std::string_view bytes, std::size_t* line_feeds) {
    char const* const data = bytes.data();
    std::size_t const size = bytes.size();
#if defined(__x86_64__)
    bool const wide = has_avx2();
#endif
    std::size_t i = 0;
    while (i < size) {
        // ASCII without NUL, many bytes at a time, then a word at a time.
#if defined(__x86_64__)
        if (wide)
            i += line_feeds != nullptr ? ascii_run_wide<true>(data + i, size - i, line_feeds)
                                       : ascii_run_wide<false>(data + i, size - i, nullptr);
#endif
        std::size_t const narrow_from = i;
#if defined(__x86_64__)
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
        if (i < size) {
            auto byte = static_cast<unsigned char>(data[i]);
            if (byte == 0) return false;
            if (byte < 0x80) {
                ++i;
            } else {
                std::size_t length = utf8_sequence_length(bytes.substr(i));
                if (length == 0) return false;
                i += length;
            }
        }
        if (line_feeds != nullptr) *line_feeds += count_line_feeds(bytes.substr(narrow_from, i - narrow_from));
    }
    return true;
}

}  // namespace

bool is_searchable_text(std::string_view bytes) { return check_text(bytes, nullptr); }

std::optional<std::size_t> searchable_text_line_feeds(std::string_view bytes) {
    std::size_t line_feeds = 0;
    if (!check_text(bytes, &line_feeds)) return std::nullopt;
    return line_feeds;
}

std::size_t count_line_feeds(std::string_view bytes) {
    constexpr std::uint64_t kLineFeeds = 0x0a0a0a0a0a0a0a0aULL;
    char const* const data = bytes.data();
    std::size_t const size = bytes.size();
    std::size_t count = 0;
    std::size_t i = 0;
#if defined(__x86_64__)
    if (has_avx2()) count = line_feeds_wide(data, size, i);
#endif
    for (; i + 8 <= size; i += 8)
        count += (zero_bytes(load_word(data + i) ^ kLineFeeds) >> 7) * 0x0101010101010101ULL >> 56;
    for (; i < size; ++i)
        count += data[i] == '\n' ? 1 : 0;
    return count;
}

}  // namespace corbelwick::local_host
