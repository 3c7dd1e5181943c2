#pragma once
// A fast finder for patterns that are plain words: one literal, or an alternation of a
// few. Each word is screened by its two rarest bytes (by a rough frequency of source
// text): for sixteen possible starts at a time, the bytes at those two offsets are
// compared at once, and only starts that pass are compared with the word. The line
// expression still decides every line found, so this only has to find every
// occurrence, leftmost first.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corbelwick::local_host {

class LiteralFinder {
public:
    // The finder for `pattern` when it is made of plain words, else nullopt. With
    // `ignore_case`, only ASCII words whose letters have no case partner outside ASCII
    // (k and s do: the Kelvin sign, the long s).
    static std::optional<LiteralFinder> for_pattern(std::string_view pattern, bool literal, bool ignore_case);

    // find() answers this when its comparisons grow far beyond the bytes it passed
    // (a text of near misses, such as long runs of one letter for a word of that
    // letter): the caller then goes on with the engine, which stays linear.
    static constexpr std::size_t kGaveUp = std::string_view::npos - 1;

    // The start of the leftmost occurrence of a word at or after `from`, npos when
    // there is none, or kGaveUp.
    std::size_t find(std::string_view text, std::size_t from) const;

private:
    struct Key {
        std::size_t offset;
        unsigned char byte;  // folded
        bool any_case;       // an ASCII letter of a search that ignores case
    };
    struct Word {
        std::string text;  // folded when the search ignores case
        Key keys[2];       // the same key twice for a word of one byte
    };

    LiteralFinder(std::vector<std::string> words, bool fold);
    unsigned char fold(char c) const { return fold_[static_cast<unsigned char>(c)]; }
    // Whether a word starts at `start`; adds the bytes compared to `work`.
    bool word_at(std::string_view text, std::size_t start, std::size_t& work) const;
    bool over_budget(std::size_t work, std::size_t from, std::size_t start) const {
        return work > kWorkPerByte * (start - from) + kWorkAllowance;
    }
    static constexpr std::size_t kWorkPerByte = 16;
    static constexpr std::size_t kWorkAllowance = 1 << 16;
    // The screened search thirty-two starts at a time, on processors that have AVX2:
    // from `start` while the screened bytes lie inside the text; `start` is left where
    // it stopped.
    std::size_t find_wide(std::string_view text, std::size_t from, std::size_t& start, std::size_t& work) const;

    std::vector<Word> words_;
    std::size_t max_key_offset_ = 0;
    std::array<unsigned char, 256> fold_{};
};

}  // namespace corbelwick::local_host
