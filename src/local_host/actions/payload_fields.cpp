#include "local_host/actions/payload_fields.hpp"

#include <string>

#include "common/json.hpp"
#include "local_host/host_texts.hpp"

namespace corbelwick::local_host {

nlohmann::json const* field(nlohmann::json const& payload, std::string_view key) {
    if (!payload.is_object())
        return nullptr;
    auto found = payload.find(key);
    return found == payload.end() ? nullptr : &*found;
}

HostResult<std::string_view> required_text(nlohmann::json const& payload, std::string_view key) {
    if (auto text = optional_text(payload, key))
        return *text;
    return HostError(codes::INVALID_CALL, texts::kMissingFieldPrefix + std::string(key));
}

std::optional<std::string_view> optional_text(nlohmann::json const& payload, std::string_view key) {
    auto const* value = field(payload, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return std::string_view(value->get_ref<std::string const&>());
}

bool flag(nlohmann::json const& payload, std::string_view key) {
    auto const* value = field(payload, key);
    return value && value->is_boolean() && value->get<bool>();
}

std::optional<std::uint64_t> count(nlohmann::json const& payload, std::string_view key) {
    auto const* value = field(payload, key);
    return value ? json_to_u64(*value) : std::nullopt;
}

}  // namespace corbelwick::local_host
