#include "remote_host/link/credentials.hpp"

#include <array>

#include "common/json.hpp"

namespace corbelwick::remote_host {
namespace {

constexpr std::array<std::string_view, 4> kKeys = {"id", "user_id", "token", "api_base"};

std::array<std::string*, 4> fields(Credentials& c) { return {&c.id, &c.user_id, &c.token, &c.api_base}; }

Error invalid(std::string_view detail) { return Error("invalid struct Credentials: " + std::string(detail)); }

}  // namespace

std::string write_credentials(Credentials const& credentials) {
    std::string out = "{";
    auto copy = credentials;
    auto values = fields(copy);
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        if (i) out += ',';
        out += write_json_string(kKeys[i]);
        out += ':';
        out += write_json_string(*values[i]);
    }
    out += '}';
    return out;
}

Result<Credentials> read_credentials(std::string_view text) {
    // The strict reader refuses repeated keys, so "id" given twice never reaches here.
    auto parsed = parse_strict_json(text);
    if (!parsed) return invalid(parsed.error().message);
    auto const& value = *parsed;

    Credentials out;
    auto targets = fields(out);
    if (value.is_array()) {
        if (value.size() != kKeys.size())
            return invalid("expected an array of 4 elements, found " + std::to_string(value.size()));
        for (std::size_t i = 0; i < kKeys.size(); ++i) {
            if (!value[i].is_string()) return invalid("element " + std::to_string(i) + " is not a string");
            *targets[i] = value[i].get<std::string>();
        }
        return out;
    }
    if (!value.is_object()) return invalid("expected an object or an array");
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        auto found = value.find(std::string(kKeys[i]));
        if (found == value.end()) return invalid("missing field `" + std::string(kKeys[i]) + "`");
        if (!found->is_string()) return invalid("field `" + std::string(kKeys[i]) + "` is not a string");
        *targets[i] = found->get<std::string>();
    }
    return out;
}

}  // namespace corbelwick::remote_host
