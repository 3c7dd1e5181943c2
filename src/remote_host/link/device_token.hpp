#pragma once
// A bearer token goes into an Authorization header; one that would break the header
// (control characters, line breaks) is refused before any request is built.

#include <string_view>

namespace corbelwick::remote_host {

// True when "Bearer " + token is a valid header value: no byte below 0x20 (tab
// included) and no DEL. Bytes from 0x80 up pass, as header values allow them.
constexpr bool is_usable_token(std::string_view token) {
    for (char c : token) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return false;
    }
    return true;
}

}  // namespace corbelwick::remote_host
