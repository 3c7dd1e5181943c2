#include "local_host/files/utf8_text.hpp"

namespace corbelwick::local_host {

namespace {

// The length of the well-formed sequence at `pos`, or 0 with `*bad` set to the length of
// the maximal ill-formed prefix to replace (at least 1).
std::size_t sequence_length(std::string_view s, std::size_t pos, std::size_t* bad) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b0 = byte(pos);
    if (b0 < 0x80) return 1;
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        *bad = 1;
        return 0;
    }
    for (std::size_t i = 1; i < need; ++i) {
        if (pos + i >= s.size()) {
            *bad = i;
            return 0;
        }
        unsigned char b = byte(pos + i);
        unsigned char low = i == 1 ? lo : 0x80, high = i == 1 ? hi : 0xBF;
        if (b < low || b > high) {
            *bad = i;
            return 0;
        }
    }
    return need;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        std::size_t bad = 0;
        std::size_t n = sequence_length(bytes, pos, &bad);
        if (n == 0) return false;
        pos += n;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        std::size_t bad = 0;
        std::size_t n = sequence_length(bytes, pos, &bad);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            pos += bad;
        } else {
            out.append(bytes.substr(pos, n));
            pos += n;
        }
    }
    return out;
}

}  // namespace corbelwick::local_host
