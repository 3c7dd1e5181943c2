#pragma once
// UUIDs: fresh version 4 identifiers and parsing of the common text forms.

#include "common/result.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace corbelwick {

using UuidBytes = std::array<std::uint8_t, 16>;

// A fresh random (version 4, RFC 4122 variant) UUID in lower-case hyphenated form,
// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx", 122 bits from getrandom(2). Aborts only if the
// kernel's random source fails, which does not happen after early boot.
std::string new_uuid_v4();
UuidBytes new_uuid_v4_bytes();

// Accepts the standard text forms, hex digits in either case:
//   hyphenated   "67e55044-10b1-426f-9247-bb680e5fe0c8"          (36 characters)
//   simple       "67e5504410b1426f9247bb680e5fe0c8"              (32)
//   braced       "{67e55044-10b1-426f-9247-bb680e5fe0c8}"        (38)
//   URN          "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8" (45, prefix in any case)
// Any version and variant is accepted (the nil UUID too). Anything else, including
// surrounding blanks, is an error ("invalid UUID").
Result<UuidBytes> parse_uuid(std::string_view text);
bool is_uuid(std::string_view text);

// Lower-case hyphenated form.
std::string format_uuid(UuidBytes const& bytes);

}  // namespace corbelwick
