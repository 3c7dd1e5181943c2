#include "local_host/search/literal_finder.hpp"

#include <algorithm>

namespace corbelwick::local_host {

namespace {

constexpr std::size_t kMaxWords = 32;
constexpr std::size_t kMaxWindow = 255;  // shifts are stored in a byte

// Characters that mean something to the expression engine outside a class.
bool is_syntax(char c) {
    return std::string_view("\\.+*?()|[]{}^$").find(c) != std::string_view::npos;
}

// Three bytes hashed into 12 bits: with two bytes, common pairs of source text ("ca",
// "de") keep the steps short; a table of 4 KiB stays in the first-level cache, and the
// walk waits on one table read per step.
constexpr std::size_t kBlocks = 4096;
std::uint16_t block(unsigned char first, unsigned char second, unsigned char third) {
    return static_cast<std::uint16_t>(((first << 8) ^ (second << 4) ^ third) & (kBlocks - 1));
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
        if (word.size() < 3) return std::nullopt;  // also no empty alternative, which matches everywhere
        if (!ignore_case) continue;
        for (char c : word) {
            auto byte = static_cast<unsigned char>(c);
            if (byte >= 0x80 || c == 'k' || c == 'K' || c == 's' || c == 'S') return std::nullopt;
        }
    }
    return LiteralFinder(std::move(words), ignore_case);
}

LiteralFinder::LiteralFinder(std::vector<std::string> words, bool fold) : words_(std::move(words)), folds_(fold) {
    for (std::size_t c = 0; c < 256; ++c)
        fold_[c] = static_cast<unsigned char>(fold && c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    shortest_ = kMaxWindow;
    for (auto& word : words_) {
        for (char& c : word) c = static_cast<char>(this->fold(c));
        shortest_ = std::min(shortest_, word.size());
    }
    // Shift by block: how far the window may move when its last two bytes are this block.
    auto byte = [](std::string const& word, std::size_t i) { return static_cast<unsigned char>(word[i]); };
    shift_.assign(kBlocks, static_cast<unsigned char>(shortest_ - 2));
    for (auto const& word : words_) {
        for (std::size_t end = 2; end < shortest_; ++end) {
            auto b = block(byte(word, end - 2), byte(word, end - 1), byte(word, end));
            shift_[b] = std::min(shift_[b], static_cast<unsigned char>(shortest_ - 1 - end));
        }
        last_block_.push_back(block(byte(word, shortest_ - 3), byte(word, shortest_ - 2), byte(word, shortest_ - 1)));
    }
}

bool LiteralFinder::word_at(std::string_view text, std::size_t start, std::string const& word) const {
    if (text.size() - start < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (fold(text[start + i]) != static_cast<unsigned char>(word[i])) return false;
    return true;
}

std::size_t LiteralFinder::find(std::string_view text, std::size_t from) const {
    return folds_ ? find_from<true>(text, from) : find_from<false>(text, from);
}

template <bool Fold>
std::size_t LiteralFinder::find_from(std::string_view text, std::size_t from) const {
    auto at = [&](std::size_t i) {
        auto c = static_cast<unsigned char>(text[i]);
        return Fold ? fold_[c] : c;
    };
    // Windows of shortest_ bytes are tried in order of their start, so the first word
    // found starts leftmost.
    for (std::size_t end = from + shortest_ - 1; end < text.size();) {
        auto b = block(at(end - 2), at(end - 1), at(end));
        if (unsigned char step = shift_[b]; step != 0) {
            end += step;
            continue;
        }
        std::size_t start = end + 1 - shortest_;
        for (std::size_t w = 0; w < words_.size(); ++w)
            if (last_block_[w] == b && word_at(text, start, words_[w])) return start;
        ++end;
    }
    return std::string_view::npos;
}

}  // namespace corbelwick::local_host
