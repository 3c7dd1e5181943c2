#pragma once
// Base64 with the standard alphabet of RFC 4648 (A-Z a-z 0-9 + /) and "=" padding.
//
// The decoder accepts only the canonical form, so one byte string has exactly one text:
// the length is a multiple of 4, padding only at the end and exactly as needed, no white
// space or line breaks, no URL-safe symbols, and the unused low bits of the last symbol
// are zero. The empty text decodes to no bytes. Both directions run in linear time with
// a table lookup per symbol (payloads carry chunks of 512 KiB).

#include "common/result.hpp"

#include <string>
#include <string_view>

namespace corbelwick {

std::string base64_encode(std::string_view bytes);

// The bytes, or an error naming the fault and its offset
// ("invalid base64 symbol at offset 3", "base64 length is not a multiple of 4", ...).
Result<std::string> base64_decode(std::string_view text);

// The number of bytes `text` would decode to, computed from its length and padding only
// (for size limits before decoding); it does not validate the symbols.
std::size_t base64_decoded_size(std::string_view text);

}  // namespace corbelwick
