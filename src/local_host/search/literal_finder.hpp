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

    // The start of the leftmost occurrence of a word at or after `from`, or npos.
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
    bool word_at(std::string_view text, std::size_t start) const;
    // The screened search thirty-two starts at a time, on processors that have AVX2:
    // from `start` while the screened bytes lie inside the text; `start` is left where
    // it stopped.
    std::size_t find_wide(std::string_view text, std::size_t& start) const;

    std::vector<Word> words_;
    std::size_t max_key_offset_ = 0;
    std::array<unsigned char, 256> fold_{};
};

}  // namespace corbelwick::local_host
