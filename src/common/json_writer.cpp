// The JSON writers: one escaping and one number format for every output form.

#include "common/json.hpp"

#include "common/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace corbelwick {

namespace {

bool copied_as_is(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// Whether any of eight bytes is one that is not copied as it is (a control character,
// non-ASCII, a quote or a backslash). The zero-byte tests are exact for the eight bytes as
// a whole, which is all the caller asks: it then looks at them one by one.
bool any_to_escape(std::uint64_t bytes) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    std::uint64_t const below_space = (bytes - kOnes * 0x20) & ~bytes & kHighs;
    return ((bytes & kHighs) | below_space | has_zero(bytes ^ (kOnes * '"')) | has_zero(bytes ^ (kOnes * '\\'))) != 0;
}

// The end of the run from `i` that is copied as it is: eight bytes at a time while no
// byte of them needs a look (results carry long base64 and text runs), then one by one.
std::size_t plain_run_end(unsigned char const* p, std::size_t i, std::size_t size) {
    for (std::uint64_t bytes = 0; i + 8 <= size; i += 8) {
        std::memcpy(&bytes, p + i, 8);
        if (any_to_escape(bytes)) break;
    }
    while (i < size && copied_as_is(p[i])) ++i;
    return i;
}

// False when some of `text` was not UTF-8 and was written repaired.
bool write_string(std::string& out, std::string_view text) {
    bool faithful = true;
    static constexpr char kHex[] = "0123456789abcdef";
    auto const* p = reinterpret_cast<unsigned char const*>(text.data());
    std::size_t const size = text.size();
    out.reserve(out.size() + size + 2);
    out.push_back('"');
    std::size_t i = 0;
    while (i < size) {
        std::size_t run = i;
        i = plain_run_end(p, i, size);
        out.append(text.data() + run, i - run);
        if (i == size) break;
        unsigned char c = p[i];
        if (c >= 0x80) {
            // Copy the non-ASCII run whole, repairing what is not UTF-8.
            std::size_t start = i;
            while (i < size && p[i] >= 0x80) ++i;
            faithful &= append_valid_utf8(out, text.substr(start, i - start));
            continue;
        }
        ++i;
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\t': out.append("\\t"); break;
        case '\n': out.append("\\n"); break;
        case '\f': out.append("\\f"); break;
        case '\r': out.append("\\r"); break;
        default:
            out.append("\\u00");
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0f]);
        }
    }
    out.push_back('"');
    return faithful;
}

// Shortest digits that read back to the same double, laid out as decimal when the
// exponent is moderate and with an exponent otherwise; always a '.' or an 'e' so the
// text reads back as a float.
void write_double(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    if (value == 0) {
        out.append(std::signbit(value) ? "-0.0" : "0.0");
        return;
    }
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    (void)ec;  // 64 bytes always suffice for a double
    std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    // sci is "d[.ddd]e[+-]xx".
    std::size_t e_pos = sci.find('e');
    std::string digits;
    digits.push_back(sci[0]);
    if (e_pos > 1) digits.append(sci.substr(2, e_pos - 2));
    int exponent = 0;
    std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+'), sci.data() + sci.size(), exponent);
    // value = 0.digits * 10^point
    int const length = static_cast<int>(digits.size());
    int const point = exponent + 1;
    if (point >= length && point <= 16) {
        out.append(digits);
        out.append(static_cast<std::size_t>(point - length), '0');
        out.append(".0");
    } else if (point > 0 && point <= 16) {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(point));
    } else if (point > -5 && point <= 0) {
        out.append("0.");
        out.append(static_cast<std::size_t>(-point), '0');
        out.append(digits);
    } else {
        out.push_back(digits[0]);
        if (length > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out.append(std::to_string(point - 1));
    }
}

enum class Layout { compact, pretty };

template <class Json>
class Writer {
public:
    Writer(std::string& out, Layout layout, bool sort_keys) : out_(out), layout_(layout), sort_keys_(sort_keys) {}

    // Appends `value`; false when some string or key was written repaired.
    bool write(Json const& value) {
        write_value(value, 0);
        return faithful_;
    }

private:
    void newline(int depth) {
        out_.push_back('\n');
        out_.append(static_cast<std::size_t>(depth) * 2, ' ');
    }

    void write_value(Json const& value, int depth) {
        switch (value.type()) {
        case nlohmann::json::value_t::object: return write_object(value, depth);
        case nlohmann::json::value_t::array: return write_array(value, depth);
        case nlohmann::json::value_t::string:
            faithful_ &= write_string(out_, value.template get_ref<typename Json::string_t const&>());
            return;
        case nlohmann::json::value_t::boolean:
            out_.append(*value.template get_ptr<typename Json::boolean_t const*>() ? "true" : "false");
            return;
        case nlohmann::json::value_t::number_integer:
            return write_integer(*value.template get_ptr<typename Json::number_integer_t const*>());
        case nlohmann::json::value_t::number_unsigned:
            return write_integer(*value.template get_ptr<typename Json::number_unsigned_t const*>());
        case nlohmann::json::value_t::number_float:
            return write_double(out_, *value.template get_ptr<typename Json::number_float_t const*>());
        default:  // null, discarded, binary: nothing JSON can say but null
            out_.append("null");
            return;
        }
    }

    template <class Integer>
    void write_integer(Integer number) {
        char buffer[24];
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
        (void)ec;  // 24 bytes hold any 64-bit integer
        out_.append(buffer, end);
    }

    void write_array(Json const& value, int depth) {
        auto const& array = value.template get_ref<typename Json::array_t const&>();
        out_.push_back('[');
        bool first = true;
        for (auto const& element : array) {
            if (!first) out_.push_back(',');
            first = false;
            if (layout_ == Layout::pretty) newline(depth + 1);
            write_value(element, depth + 1);
        }
        if (!array.empty() && layout_ == Layout::pretty) newline(depth);
        out_.push_back(']');
    }

    void write_member(std::string const& key, Json const& member, int depth, bool first) {
        if (!first) out_.push_back(',');
        if (layout_ == Layout::pretty) newline(depth + 1);
        faithful_ &= write_string(out_, key);
        out_.append(layout_ == Layout::pretty ? ": " : ":");
        write_value(member, depth + 1);
    }

    void write_object(Json const& value, int depth) {
        auto const& object = value.template get_ref<typename Json::object_t const&>();
        out_.push_back('{');
        // nlohmann::json keeps its members sorted by byte order already; an ordered
        // object is sorted on the side when asked.
        if (sort_keys_ && !std::is_same_v<Json, nlohmann::json>) {
            std::vector<typename Json::object_t::value_type const*> members;
            members.reserve(object.size());
            for (auto const& member : object) members.push_back(&member);
            std::sort(members.begin(), members.end(),
                      [](auto const* a, auto const* b) { return a->first < b->first; });
            bool first = true;
            for (auto const* member : members) {
                write_member(member->first, member->second, depth, first);
                first = false;
            }
        } else {
            bool first = true;
            for (auto const& [key, member] : object) {
                write_member(key, member, depth, first);
                first = false;
            }
        }
        if (!object.empty() && layout_ == Layout::pretty) newline(depth);
        out_.push_back('}');
    }

    std::string& out_;
    Layout layout_;
    bool sort_keys_;
    bool faithful_ = true;
};

template <class Json>
std::string written(Json const& value, Layout layout, bool sort_keys) {
    std::string out;
    Writer<Json>(out, layout, sort_keys).write(value);
    return out;
}

}  // namespace

std::string write_canonical_json(nlohmann::json const& value) { return written(value, Layout::compact, true); }
std::string write_canonical_json(nlohmann::ordered_json const& value) {
    return written(value, Layout::compact, true);
}
std::string write_compact_json(nlohmann::ordered_json const& value) { return written(value, Layout::compact, false); }
std::string write_compact_json(nlohmann::json const& value) { return written(value, Layout::compact, false); }
std::string write_pretty_json(nlohmann::ordered_json const& value) { return written(value, Layout::pretty, false); }
std::string write_pretty_json(nlohmann::json const& value) { return written(value, Layout::pretty, false); }

std::string write_json_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    write_string(out, text);
    return out;
}

bool append_canonical_json(std::string& out, nlohmann::json const& value) {
    return Writer<nlohmann::json>(out, Layout::compact, true).write(value);
}

bool append_json_string(std::string& out, std::string_view text) { return write_string(out, text); }

}  // namespace corbelwick
