#include "local_host/search/literal_finder.hpp"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace corbelwick::local_host {

namespace {

constexpr std::size_t kMaxWords = 32;

// Characters that mean something to the expression engine outside a class.
bool is_syntax(char c) { return std::string_view("\\.+*?()|[]{}^$").find(c) != std::string_view::npos; }

// How common a byte is in source text and prose: the most common first. Bytes not
// listed count as rare.
std::size_t commonness(unsigned char c) {
    static constexpr std::string_view kByFrequency =
        " etaonisrlcdhu\n\tmpfgb_y.w(),;=v\"-k0/x*>12:<#{}[]&'3!j4%|5+q6z97@8\\$?~`^";
    std::size_t at = kByFrequency.find(static_cast<char>(c));
    return at == std::string_view::npos ? 0 : kByFrequency.size() - at;
}

}  // namespace

std::optional<LiteralFinder> LiteralFinder::for_pattern(std::string_view pattern, bool literal, bool ignore_case) {
    std::vector<std::string> words;
    if (literal) {
        words.emplace_back(pattern);
    } else {
        std::size_t start = 0;
        for (std::size_t i = 0; i <= pattern.size(); ++i) {
            if (i < pattern.size() && pattern[i] != '|') {
                if (is_syntax(pattern[i])) return std::nullopt;
                continue;
            }
            words.emplace_back(pattern.substr(start, i - start));
            start = i + 1;
        }
    }
    if (words.size() > kMaxWords) return std::nullopt;
    for (auto const& word : words) {
        if (word.empty()) return std::nullopt;  // an empty alternative matches everywhere
        if (!ignore_case) continue;
        for (char c : word) {
            auto byte = static_cast<unsigned char>(c);
            if (byte >= 0x80 || c == 'k' || c == 'K' || c == 's' || c == 'S') return std::nullopt;
        }
    }
    return LiteralFinder(std::move(words), ignore_case);
}

LiteralFinder::LiteralFinder(std::vector<std::string> words, bool fold) {
    for (std::size_t c = 0; c < 256; ++c)
        fold_[c] = static_cast<unsigned char>(fold && c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (auto& text : words) {
        for (char& c : text) c = static_cast<char>(this->fold(c));
        auto rarity_order = [&](std::size_t a, std::size_t b) {
            return commonness(static_cast<unsigned char>(text[a])) < commonness(static_cast<unsigned char>(text[b]));
        };
        std::vector<std::size_t> offsets(text.size());
        for (std::size_t i = 0; i < offsets.size(); ++i) offsets[i] = i;
        std::stable_sort(offsets.begin(), offsets.end(), rarity_order);
        Word word{std::move(text), {}};
        for (std::size_t k = 0; k < 2; ++k) {
            std::size_t offset = offsets[std::min(k, offsets.size() - 1)];
            auto byte = static_cast<unsigned char>(word.text[offset]);
            word.keys[k] = Key{offset, byte, fold && byte >= 'a' && byte <= 'z'};
            max_key_offset_ = std::max(max_key_offset_, offset);
        }
        words_.push_back(std::move(word));
    }
}

bool LiteralFinder::word_at(std::string_view text, std::size_t start, std::size_t& work) const {
    for (auto const& word : words_) {
        if (text.size() - start < word.text.size()) continue;
        std::size_t i = 0;
        while (i < word.text.size() && fold(text[start + i]) == static_cast<unsigned char>(word.text[i])) ++i;
        work += i + 1;
        if (i == word.text.size()) return true;
    }
    return false;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) std::size_t LiteralFinder::find_wide(std::string_view text, std::size_t from,
                                                                    std::size_t& start, std::size_t& work) const {
    struct Screen {
        std::size_t offset;
        __m256i byte;
        __m256i case_bit;
    };
    // A plain array: 256-bit values must not pass through code built without AVX.
    Screen screens[kMaxWords * 2];
    std::size_t screen_count = 0;
    for (auto const& word : words_)
        for (auto const& key : word.keys)
            screens[screen_count++] = Screen{key.offset, _mm256_set1_epi8(static_cast<char>(key.byte)),
                                             _mm256_set1_epi8(key.any_case ? 0x20 : 0)};
    // (No lambda here: it would not inherit this function's instruction set.)
    for (; start + max_key_offset_ + 32 <= text.size(); start += 32) {
        __m256i passed = _mm256_setzero_si256();
        for (std::size_t s = 0; s < screen_count; s += 2) {
            Screen const& first = screens[s];
            Screen const& second = screens[s + 1];
            __m256i a = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(text.data() + start + first.offset));
            __m256i b = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(text.data() + start + second.offset));
            a = _mm256_cmpeq_epi8(_mm256_or_si256(a, first.case_bit), first.byte);
            b = _mm256_cmpeq_epi8(_mm256_or_si256(b, second.case_bit), second.byte);
            passed = _mm256_or_si256(passed, _mm256_and_si256(a, b));
        }
        for (auto mask = static_cast<unsigned>(_mm256_movemask_epi8(passed)); mask != 0; mask &= mask - 1) {
            std::size_t candidate = start + static_cast<std::size_t>(__builtin_ctz(mask));
            if (word_at(text, candidate, work)) return candidate;
        }
        if (over_budget(work, from, start)) return kGaveUp;
    }
    return std::string_view::npos;
}
#endif

std::size_t LiteralFinder::find(std::string_view text, std::size_t from) const {
    std::size_t start = from;
    std::size_t work = 0;
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) {
        if (std::size_t found = find_wide(text, from, start, work); found != std::string_view::npos) return found;
    }

    struct Screen {
        std::size_t offset;
        __m128i byte;
        __m128i case_bit;  // 0x20 in every lane for a letter of any case: A..Z become a..z
    };
    std::vector<Screen> screens;
    screens.reserve(words_.size() * 2);
    for (auto const& word : words_)
        for (auto const& key : word.keys)
            screens.push_back(Screen{key.offset, _mm_set1_epi8(static_cast<char>(key.byte)),
                                     _mm_set1_epi8(key.any_case ? 0x20 : 0)});
    auto lanes = [&](Screen const& screen, std::size_t at) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<__m128i const*>(text.data() + at + screen.offset));
        return _mm_cmpeq_epi8(_mm_or_si128(bytes, screen.case_bit), screen.byte);
    };
    // Sixteen starts at a time while every screened byte of them lies inside the text.
    for (; start + max_key_offset_ + 16 <= text.size(); start += 16) {
        __m128i passed = _mm_setzero_si128();
        for (std::size_t s = 0; s < screens.size(); s += 2)
            passed = _mm_or_si128(passed, _mm_and_si128(lanes(screens[s], start), lanes(screens[s + 1], start)));
        for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(passed)); mask != 0; mask &= mask - 1) {
            std::size_t candidate = start + static_cast<std::size_t>(__builtin_ctz(mask));
            if (word_at(text, candidate, work)) return candidate;
        }
        if (over_budget(work, from, start)) return kGaveUp;
    }
#endif
    // The last few starts (and everything without SSE2) one by one.
    for (; start < text.size(); ++start) {
        if (word_at(text, start, work)) return start;
        if (over_budget(work, from, start)) return kGaveUp;
    }
    return std::string_view::npos;
}

}  // namespace corbelwick::local_host
