#include "common/json.hpp"

namespace corbelwick {
// Stub: the reader and writers are being written.
Result<nlohmann::json> parse_json(std::string_view, JsonReadOptions const&) { return Error("not implemented"); }
Result<nlohmann::ordered_json> parse_json_ordered(std::string_view, JsonReadOptions const&) { return Error("not implemented"); }
Result<nlohmann::json> parse_strict_json(std::string_view text) { return parse_json(text, {}); }
Result<nlohmann::ordered_json> parse_strict_json_ordered(std::string_view text) { return parse_json_ordered(text, {}); }
Result<nlohmann::json> parse_json_capped(std::string_view text) { return parse_json(text, {.allow_duplicate_keys = true}); }
bool is_json_integer(nlohmann::json const& v) { return v.is_number_integer(); }
bool is_json_integer(nlohmann::ordered_json const& v) { return v.is_number_integer(); }
std::optional<std::uint64_t> json_to_u64(nlohmann::json const&) { return std::nullopt; }
std::optional<std::uint64_t> json_to_u64(nlohmann::ordered_json const&) { return std::nullopt; }
std::optional<std::int64_t> json_to_i64(nlohmann::json const&) { return std::nullopt; }
std::optional<std::int64_t> json_to_i64(nlohmann::ordered_json const&) { return std::nullopt; }
std::string write_canonical_json(nlohmann::json const& v) { return v.dump(); }
std::string write_canonical_json(nlohmann::ordered_json const& v) { return v.dump(); }
std::string write_compact_json(nlohmann::ordered_json const& v) { return v.dump(); }
std::string write_compact_json(nlohmann::json const& v) { return v.dump(); }
std::string write_pretty_json(nlohmann::ordered_json const& v) { return v.dump(2); }
std::string write_pretty_json(nlohmann::json const& v) { return v.dump(2); }
std::string write_json_string(std::string_view t) { return nlohmann::json(std::string(t)).dump(); }
}  // namespace corbelwick
