#include "shell/access/white_space.hpp"

#include "common/utf8.hpp"

#include <utility>

namespace corbelwick::shell {

namespace {

// The code point starting at `i` and its length; an ill-formed byte counts as itself.
std::pair<std::uint32_t, std::size_t> code_point_at(std::string_view text, std::size_t i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) return {c, 1};
    auto length = utf8_sequence_length(text.substr(i));
    if (length == 0) return {0xFFFD, 1};
    std::uint32_t code = c & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return {code, length};
}

}  // namespace

bool is_white_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t first = 0;
    while (first < text.size()) {
        auto [code, length] = code_point_at(text, first);
        if (!is_white_space(code)) break;
        first += length;
    }
    std::size_t end = first;
    for (std::size_t i = first; i < text.size();) {
        auto [code, length] = code_point_at(text, i);
        i += length;
        if (!is_white_space(code)) end = i;
    }
    return text.substr(first, end - first);
}

}  // namespace corbelwick::shell
