// The strict JSON reader: one pass over the text, recursion bounded by the depth cap.

#include "common/json.hpp"

#include "common/utf8.hpp"

#include <charconv>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace corbelwick {

namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

template <class Json>
class Reader {
public:
    Reader(std::string_view text, JsonReadOptions const& options)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), options_(options) {}

    Result<Json> read() {
        if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) return fail("byte-order mark");
        Json value;
        skip_space();
        if (!parse_value(value, 0)) return std::move(error_);
        skip_space();
        if (p_ != end_) return fail("trailing characters");
        return value;
    }

private:
    using Object = typename Json::object_t;
    using Array = typename Json::array_t;
    static constexpr bool kOrdered = !std::is_same_v<Json, nlohmann::json>;

    std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }

    Error fail(std::string_view what) { return fail_at(what, offset()); }
    Error fail_at(std::string_view what, std::size_t at) {
        return Error(std::string(what) + " at offset " + std::to_string(at));
    }
    bool set_error(std::string_view what) { return set_error_at(what, offset()); }
    bool set_error_at(std::string_view what, std::size_t at) {
        error_ = fail_at(what, at);
        return false;
    }

    void skip_space() {
        while (p_ != end_ && is_json_space(*p_)) ++p_;
    }

    bool parse_value(Json& out, int depth) {
        if (p_ == end_) return set_error("unexpected end of input");
        switch (*p_) {
        case '{': return parse_object(out, depth + 1);
        case '[': return parse_array(out, depth + 1);
        case '"': {
            std::string s;
            if (!parse_string(s)) return false;
            out = std::move(s);
            return true;
        }
        case 't': return parse_literal("true", out, Json(true));
        case 'f': return parse_literal("false", out, Json(false));
        case 'n': return parse_literal("null", out, Json(nullptr));
        default:
            if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return parse_number(out);
            return set_error("unexpected character");
        }
    }

    bool parse_literal(std::string_view word, Json& out, Json value) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() ||
            std::memcmp(p_, word.data(), word.size()) != 0)
            return set_error("invalid literal");
        p_ += word.size();
        out = std::move(value);
        return true;
    }

    bool enter(int depth) {
        if (depth > options_.max_depth)
            return set_error("nesting deeper than " + std::to_string(options_.max_depth));
        return true;
    }

    bool parse_array(Json& out, int depth) {
        if (!enter(depth)) return false;
        ++p_;  // '['
        out = Json::array();
        auto& array = out.template get_ref<Array&>();
        skip_space();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            return true;
        }
        for (;;) {
            skip_space();
            array.emplace_back();
            if (!parse_value(array.back(), depth)) return false;
            skip_space();
            if (p_ == end_) return set_error("unexpected end of input");
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ == ']') {
                ++p_;
                return true;
            }
            return set_error("expected ',' or ']'");
        }
    }

    // Members of an ordered object are gathered here first: the library's ordered map is
    // a vector of pairs with const keys, which copies (not moves) whole subtrees when it
    // grows, and searches linearly. Plain pairs move; an index finds repeats at once
    // once an object has more than a few members.
    struct OrderedMembers {
        std::vector<std::pair<std::string, Json>> members;
        std::unordered_map<std::string, std::size_t> index;  // filled past kLinearLimit
    };

    bool parse_object(Json& out, int depth) {
        if (!enter(depth)) return false;
        ++p_;  // '{'
        out = Json::object();
        auto& object = out.template get_ref<Object&>();
        OrderedMembers staged;
        skip_space();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        for (;;) {
            skip_space();
            if (p_ == end_) return set_error("unexpected end of input");
            if (*p_ != '"') return set_error("expected string key");
            std::size_t key_offset = offset();
            std::string key;
            if (!parse_string(key)) return false;
            skip_space();
            if (p_ == end_) return set_error("unexpected end of input");
            if (*p_ != ':') return set_error("expected ':'");
            ++p_;
            skip_space();
            Json* slot = insert_member(object, staged, std::move(key), key_offset);
            if (!slot) return false;
            if (!parse_value(*slot, depth)) return false;
            skip_space();
            if (p_ == end_) return set_error("unexpected end of input");
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ == '}') {
                ++p_;
                if constexpr (kOrdered) {
                    auto& members = static_cast<typename Object::Container&>(object);
                    members.reserve(staged.members.size());
                    for (auto& [name, value] : staged.members) members.emplace_back(std::move(name), std::move(value));
                }
                return true;
            }
            return set_error("expected ',' or '}'");
        }
    }

    // The slot for the key's value, or nullptr (error set) for a refused duplicate.
    Json* insert_member(Object& object, OrderedMembers& staged, std::string key, std::size_t key_offset) {
        if constexpr (!kOrdered) {
            (void)staged;
            auto [it, inserted] = object.emplace(std::move(key), Json());
            if (!inserted) {
                if (!options_.allow_duplicate_keys) return duplicate(it->first, key_offset);
                it->second = Json();
            }
            return &it->second;
        } else {
            (void)object;
            constexpr std::size_t kLinearLimit = 8;
            auto& members = staged.members;
            auto& index = staged.index;
            std::size_t found = members.size();
            if (members.size() <= kLinearLimit) {
                for (std::size_t i = 0; i < members.size(); ++i)
                    if (members[i].first == key) found = i;
            } else if (auto it = index.find(key); it != index.end()) {
                found = it->second;
            }
            if (found != members.size()) {
                if (!options_.allow_duplicate_keys) return duplicate(key, key_offset);
                members[found].second = Json();
                return &members[found].second;
            }
            if (members.size() == kLinearLimit)
                for (std::size_t i = 0; i < members.size(); ++i) index.emplace(members[i].first, i);
            if (members.size() >= kLinearLimit) index.emplace(key, members.size());
            members.emplace_back(std::move(key), Json());
            return &members.back().second;
        }
    }

    Json* duplicate(std::string const& key, std::size_t key_offset) {
        set_error_at("duplicate key " + write_json_string(key), key_offset);
        return nullptr;
    }

    bool parse_hex4(std::uint32_t& out) {
        if (end_ - p_ < 4) return set_error("invalid unicode escape");
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            char c = p_[i];
            int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (d < 0) return set_error_at("invalid unicode escape", offset() + static_cast<std::size_t>(i));
            v = v << 4 | static_cast<std::uint32_t>(d);
        }
        p_ += 4;
        out = v;
        return true;
    }

    bool parse_string(std::string& out) {
        ++p_;  // opening quote
        for (;;) {
            // Copy the run of plain ASCII at once.
            char const* run = p_;
            while (p_ != end_) {
                auto c = static_cast<unsigned char>(*p_);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++p_;
            }
            out.append(run, p_);
            if (p_ == end_) return set_error("unexpected end of input");
            auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c < 0x20) return set_error("control character in string");
            if (c >= 0x80) {
                std::size_t n = utf8_sequence_length(std::string_view(p_, static_cast<std::size_t>(end_ - p_)));
                if (n == 0) return set_error("invalid UTF-8");
                out.append(p_, n);
                p_ += n;
                continue;
            }
            // A backslash.
            std::size_t escape_offset = offset();
            ++p_;
            if (p_ == end_) return set_error("unexpected end of input");
            char e = *p_++;
            switch (e) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                std::uint32_t cp = 0;
                if (!parse_hex4(cp)) return false;
                if (cp >= 0xdc00 && cp <= 0xdfff) return set_error_at("lone surrogate in unicode escape", escape_offset);
                if (cp >= 0xd800 && cp <= 0xdbff) {
                    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
                        return set_error_at("lone surrogate in unicode escape", escape_offset);
                    p_ += 2;
                    std::uint32_t low = 0;
                    if (!parse_hex4(low)) return false;
                    if (low < 0xdc00 || low > 0xdfff)
                        return set_error_at("lone surrogate in unicode escape", escape_offset);
                    cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
                }
                append_utf8(out, cp);
                break;
            }
            default:
                return set_error_at("invalid escape", escape_offset);
            }
        }
    }

    bool parse_number(Json& out) {
        char const* start = p_;
        bool negative = false;
        if (*p_ == '-') {
            negative = true;
            ++p_;
        }
        auto digit = [&] { return p_ != end_ && *p_ >= '0' && *p_ <= '9'; };
        if (!digit()) return set_error_at("invalid number", static_cast<std::size_t>(start - begin_));
        char const* int_begin = p_;
        if (*p_ == '0') {
            ++p_;
        } else {
            while (digit()) ++p_;
        }
        char const* int_end = p_;
        bool is_float = false;
        if (p_ != end_ && *p_ == '.') {
            is_float = true;
            ++p_;
            if (!digit()) return set_error("invalid number");
            while (digit()) ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            is_float = true;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (!digit()) return set_error("invalid number");
            while (digit()) ++p_;
        }
        // "01" reads as 0 followed by trailing text: the caller reports the '1'.
        if (!is_float) {
            std::uint64_t magnitude = 0;
            bool overflow = false;
            for (char const* q = int_begin; q != int_end; ++q) {
                auto d = static_cast<std::uint64_t>(*q - '0');
                if (magnitude > (UINT64_MAX - d) / 10) {
                    overflow = true;
                    break;
                }
                magnitude = magnitude * 10 + d;
            }
            if (!overflow && !negative) {
                out = static_cast<typename Json::number_unsigned_t>(magnitude);
                return true;
            }
            if (!overflow && magnitude <= std::uint64_t(INT64_MAX) + 1) {
                out = static_cast<typename Json::number_integer_t>(
                    magnitude == std::uint64_t(INT64_MAX) + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude));
                return true;
            }
            // Too large for 64 bits: a float, as the value it denotes.
        }
        double value = 0;
        auto [end, ec] = std::from_chars(start, p_, value);
        if (ec == std::errc::result_out_of_range) {
            if (!denotes_tiny(start, p_)) return set_error_at("number out of range", static_cast<std::size_t>(start - begin_));
            value = negative ? -0.0 : 0.0;  // underflow: the nearest double is zero
        } else if (ec != std::errc() || end != p_) {
            return set_error_at("invalid number", static_cast<std::size_t>(start - begin_));
        }
        out = static_cast<typename Json::number_float_t>(value);
        return true;
    }

    // Whether a number lexeme that does not fit a double is too small rather than too
    // large: its decimal exponent (position of the first significant digit) is negative.
    static bool denotes_tiny(char const* p, char const* end) {
        if (*p == '-') ++p;
        std::int64_t position = 0;  // 10^position is the first significant digit's weight
        bool seen = false;
        while (p != end && *p >= '0' && *p <= '9') {
            if (seen || *p != '0') {
                seen = true;
                ++position;
            }
            ++p;
        }
        if (p != end && *p == '.') {
            ++p;
            while (p != end && *p >= '0' && *p <= '9') {
                if (seen) break;
                if (*p != '0') seen = true;
                else --position;
                ++p;
            }
            while (p != end && *p >= '0' && *p <= '9') ++p;
        }
        std::int64_t exponent = 0;
        if (p != end && (*p == 'e' || *p == 'E')) {
            ++p;
            bool minus = false;
            if (*p == '+' || *p == '-') minus = *p++ == '-';
            while (p != end) {
                if (exponent < 1'000'000'000) exponent = exponent * 10 + (*p - '0');
                ++p;
            }
            if (minus) exponent = -exponent;
        }
        return position + exponent <= 0;
    }

    char const* begin_;
    char const* p_;
    char const* end_;
    JsonReadOptions const& options_;
    Error error_;
};

template <class Json>
bool integer_kind(Json const& v) {
    return v.is_number_integer();  // number_integer or number_unsigned, never float
}

template <class Json>
std::optional<std::uint64_t> to_u64(Json const& v) {
    if (v.is_number_unsigned()) return v.template get<std::uint64_t>();
    if (v.is_number_integer()) {
        auto i = v.template get<std::int64_t>();
        if (i >= 0) return static_cast<std::uint64_t>(i);
    }
    return std::nullopt;
}

template <class Json>
std::optional<std::int64_t> to_i64(Json const& v) {
    if (v.is_number_unsigned()) {
        auto u = v.template get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
        return std::nullopt;
    }
    if (v.is_number_integer()) return v.template get<std::int64_t>();
    return std::nullopt;
}

}  // namespace

Result<nlohmann::json> parse_json(std::string_view text, JsonReadOptions const& options) {
    return Reader<nlohmann::json>(text, options).read();
}

Result<nlohmann::ordered_json> parse_json_ordered(std::string_view text, JsonReadOptions const& options) {
    return Reader<nlohmann::ordered_json>(text, options).read();
}

Result<nlohmann::json> parse_strict_json(std::string_view text) { return parse_json(text, {}); }

Result<nlohmann::ordered_json> parse_strict_json_ordered(std::string_view text) {
    return parse_json_ordered(text, {});
}

Result<nlohmann::json> parse_json_capped(std::string_view text) {
    return parse_json(text, {.allow_duplicate_keys = true});
}

bool is_json_integer(nlohmann::json const& value) { return integer_kind(value); }
bool is_json_integer(nlohmann::ordered_json const& value) { return integer_kind(value); }
std::optional<std::uint64_t> json_to_u64(nlohmann::json const& value) { return to_u64(value); }
std::optional<std::uint64_t> json_to_u64(nlohmann::ordered_json const& value) { return to_u64(value); }
std::optional<std::int64_t> json_to_i64(nlohmann::json const& value) { return to_i64(value); }
std::optional<std::int64_t> json_to_i64(nlohmann::ordered_json const& value) { return to_i64(value); }

}  // namespace corbelwick
