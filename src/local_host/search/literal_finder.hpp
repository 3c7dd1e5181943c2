#pragma once
// A fast finder for patterns that are plain words: one literal, or an alternation of a
// few (Wu-Manber: the text is walked in steps of up to the shortest word's length, on a
// table of three-byte blocks). The line expression still decides every line it finds, so
// this only has to find every occurrence, in order of where it starts.

#include <array>
#include <cstddef>
#include <cstdint>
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
    LiteralFinder(std::vector<std::string> words, bool fold);
    unsigned char fold(char c) const { return fold_[static_cast<unsigned char>(c)]; }
    bool word_at(std::string_view text, std::size_t start, std::string const& word) const;
    template <bool Fold>
    std::size_t find_from(std::string_view text, std::size_t from) const;

    std::vector<std::string> words_;        // folded when the search ignores case
    bool folds_ = false;
    std::vector<std::uint16_t> last_block_;  // each word's block ending at shortest_ - 1
    std::size_t shortest_ = 0;
    std::array<unsigned char, 256> fold_{};
    std::vector<unsigned char> shift_;      // by two-byte block
};

}  // namespace corbelwick::local_host
