#include "common/base64.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace corbelwick {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xff;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
    std::array<std::uint8_t, 256> table{};
    for (auto& entry : table) entry = kInvalid;
    for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}
constexpr auto kDecode = make_decode_table();

Error symbol_error(std::size_t offset) {
    return Error("invalid base64 symbol at offset " + std::to_string(offset));
}

// The two symbols of every 12 bits: three bytes become four symbols in two look-ups.
constexpr std::array<std::array<char, 2>, 4096> make_pair_table() {
    std::array<std::array<char, 2>, 4096> table{};
    for (std::size_t bits = 0; bits < table.size(); ++bits) table[bits] = {kAlphabet[bits >> 6], kAlphabet[bits & 63]};
    return table;
}
constexpr auto kPairs = make_pair_table();

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out((bytes.size() + 2) / 3 * 4, '=');
    auto const* in = reinterpret_cast<unsigned char const*>(bytes.data());
    std::size_t full = bytes.size() / 3 * 3;
    char* o = out.data();
    for (std::size_t i = 0; i < full; i += 3) {
        std::uint32_t v = std::uint32_t(in[i]) << 16 | std::uint32_t(in[i + 1]) << 8 | in[i + 2];
        std::memcpy(o, kPairs[v >> 12].data(), 2);
        std::memcpy(o + 2, kPairs[v & 0xfff].data(), 2);
        o += 4;
    }
    std::size_t rest = bytes.size() - full;
    if (rest == 1) {
        std::uint32_t v = std::uint32_t(in[full]) << 16;
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[(v >> 12) & 63];
    } else if (rest == 2) {
        std::uint32_t v = std::uint32_t(in[full]) << 16 | std::uint32_t(in[full + 1]) << 8;
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = kAlphabet[(v >> 6) & 63];
    }
    return out;
}

std::size_t base64_decoded_size(std::string_view text) {
    std::size_t size = text.size() / 4 * 3;
    if (!text.empty() && text.back() == '=') --size;
    if (text.size() >= 2 && text[text.size() - 2] == '=') --size;
    return size;
}

Result<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return Error("base64 length is not a multiple of 4");
    if (text.empty()) return std::string();
    auto const* in = reinterpret_cast<unsigned char const*>(text.data());
    std::size_t const last = text.size() - 4;
    std::string out;
    out.resize(base64_decoded_size(text));
    char* o = out.data();
    // Every quartet but the last has four symbols; one lookup each, faults found by OR-ing
    // the table entries (an invalid symbol sets the high bits).
    for (std::size_t i = 0; i < last; i += 4) {
        std::uint8_t a = kDecode[in[i]], b = kDecode[in[i + 1]], c = kDecode[in[i + 2]],
                     d = kDecode[in[i + 3]];
        if ((a | b | c | d) & 0xc0) {
            for (std::size_t j = i;; ++j)
                if (kDecode[in[j]] == kInvalid) return symbol_error(j);
        }
        std::uint32_t v = std::uint32_t(a) << 18 | std::uint32_t(b) << 12 | std::uint32_t(c) << 6 | d;
        o[0] = static_cast<char>(v >> 16);
        o[1] = static_cast<char>(v >> 8);
        o[2] = static_cast<char>(v);
        o += 3;
    }
    // The last quartet: "xxxx", "xxx=" or "xx==".
    std::size_t padding = (in[last + 3] == '=') + (in[last + 3] == '=' && in[last + 2] == '=');
    std::size_t symbols = 4 - padding;
    std::uint32_t v = 0;
    for (std::size_t j = 0; j < 4; ++j) {
        if (j < symbols) {
            std::uint8_t s = kDecode[in[last + j]];
            if (s == kInvalid) {
                if (in[last + j] == '=') return Error("misplaced base64 padding at offset " + std::to_string(last + j));
                return symbol_error(last + j);
            }
            v = v << 6 | s;
        } else {
            v <<= 6;
        }
    }
    if (padding == 2 && (v & 0xffff) != 0)
        return Error("non-zero trailing bits in base64 at offset " + std::to_string(last + 1));
    if (padding == 1 && (v & 0xff) != 0)
        return Error("non-zero trailing bits in base64 at offset " + std::to_string(last + 2));
    o[0] = static_cast<char>(v >> 16);
    if (padding < 2) o[1] = static_cast<char>(v >> 8);
    if (padding < 1) o[2] = static_cast<char>(v);
    return out;
}

}  // namespace corbelwick
