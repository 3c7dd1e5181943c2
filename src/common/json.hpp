#pragma once
// Reading and writing JSON on top of nlohmann::json.
//
// Reading: our own linear-time reader, not the library's parser, because strict formats
// (records on disk, journals, manifests) must refuse what the library silently accepts
// or resolves (duplicate keys: last wins). Every reader here
//   - refuses a byte-order mark, text after the value (other than JSON white space),
//     nesting deeper than kMaxJsonDepth arrays/objects, invalid UTF-8 anywhere, lone
//     surrogate escapes, control characters inside strings, and numbers that overflow
//     a double (1e400);
//   - keeps the kind of every number as its text wrote it: a number with a fraction or
//     an exponent ("1.0", "1e2") is number_float, even when its value is whole; one
//     without is number_unsigned (>= 0) or number_integer (< 0) when it fits 64 bits,
//     and number_float otherwise ("-0" is the integer 0);
//   - reports the first fault with its byte offset (0-based) in the error text, for
//     example "duplicate key \"a\" at offset 12" or "trailing characters at offset 7".
// Memory and time are linear in the input size; nesting is bounded so the recursion is.
//
// Writing: all writers escape strings the same minimal way: the quotation mark and the
// backslash with a backslash; \b \t \n \f \r by their two-character escapes; every other
// byte below 0x20 as \u00XX with lower-case hex; everything else (solidus, DEL,
// non-ASCII) as it is, in UTF-8. Bytes that are not valid UTF-8 in a string or key are
// written as U+FFFD, one per maximal invalid subsequence (values built from files or
// paths may carry them; a fingerprint or record must still be written, and the readers
// above would refuse the raw bytes anyway). Integers are written in decimal; floats in
// the shortest form that reads back to the same double, always with a fractional part
// or an exponent ("1.0", "100.0", "1.5e-7", "1e16"); NaN and infinities as null.
// Writers never throw.

#include "common/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corbelwick {

// The deepest nesting of arrays and objects any reader accepts: 128 levels are read,
// the 129th is refused.
inline constexpr int kMaxJsonDepth = 128;

struct JsonReadOptions {
    // false: a repeated key in one object is an error. true: the last one wins (only for
    // peers whose protocol allows repeats).
    bool allow_duplicate_keys = false;
    // Each level is one stack frame of the reader: keep it near the default.
    int max_depth = kMaxJsonDepth;
};

// The strict reader: duplicate keys refused. The default for anything we read.
Result<nlohmann::json> parse_strict_json(std::string_view text);
// The same, keeping object members in the order the text has them.
Result<nlohmann::ordered_json> parse_strict_json_ordered(std::string_view text);
// Depth-capped, everything else strict, but a repeated key replaces the earlier value.
Result<nlohmann::json> parse_json_capped(std::string_view text);

Result<nlohmann::json> parse_json(std::string_view text, JsonReadOptions const& options);
Result<nlohmann::ordered_json> parse_json_ordered(std::string_view text,
                                                  JsonReadOptions const& options);

// Number helpers for readers that need a JSON integer (no fraction, no exponent).
// True for number_integer and number_unsigned, false for every float (also 1.0).
bool is_json_integer(nlohmann::json const& value);
bool is_json_integer(nlohmann::ordered_json const& value);
// The value when it is a JSON integer in [0, 2^64-1], else nullopt.
std::optional<std::uint64_t> json_to_u64(nlohmann::json const& value);
std::optional<std::uint64_t> json_to_u64(nlohmann::ordered_json const& value);
// The value when it is a JSON integer in [-2^63, 2^63-1], else nullopt.
std::optional<std::int64_t> json_to_i64(nlohmann::json const& value);
std::optional<std::int64_t> json_to_i64(nlohmann::ordered_json const& value);

// Compact, no whitespace, object keys in ascending byte order at every depth. Two values
// that are equal as JSON give the same bytes (fingerprints, stored results).
std::string write_canonical_json(nlohmann::json const& value);
std::string write_canonical_json(nlohmann::ordered_json const& value);

// Compact, no whitespace, object members in the value's own order (records that keep
// their field order). For nlohmann::json that order is the sorted one.
std::string write_compact_json(nlohmann::ordered_json const& value);
std::string write_compact_json(nlohmann::json const& value);

// Two-space indentation, "key": value, empty containers as {} and [], no final newline;
// members in the value's own order.
std::string write_pretty_json(nlohmann::ordered_json const& value);
std::string write_pretty_json(nlohmann::json const& value);

// One JSON string literal: quotes plus the escaping above.
std::string write_json_string(std::string_view text);

// write_canonical_json and write_json_string, appended to `out`. False when a string or
// key was not valid UTF-8 and was written repaired: the text then stands for more than
// one value (a fingerprint must refuse it). Telling costs nothing beyond the writing.
bool append_canonical_json(std::string& out, nlohmann::json const& value);
bool append_json_string(std::string& out, std::string_view text);

}  // namespace corbelwick
