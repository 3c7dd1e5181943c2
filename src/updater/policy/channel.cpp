#include "updater/policy/channel.hpp"

namespace corbelwick::updater::policy {

namespace {

constexpr std::string_view kStable = "stable";
constexpr std::string_view kPreview = "preview";

Result<Channel> channel_from_name(std::string_view name) {
    if (name == kStable) return Channel::stable;
    if (name == kPreview) return Channel::preview;
    return Error("unknown variant `" + std::string(name) + "`, expected `stable` or `preview`");
}

}  // namespace

std::string_view channel_name(Channel channel) {
    return channel == Channel::preview ? kPreview : kStable;
}

Result<Channel> channel_from_json(nlohmann::json const& value) {
    if (value.is_string()) return channel_from_name(value.get_ref<std::string const&>());
    if (value.is_object() && value.size() == 1 && value.begin().value().is_null())
        return channel_from_name(value.begin().key());
    return Error("invalid type: expected `stable` or `preview`");
}

nlohmann::json channel_to_json(Channel channel) { return std::string(channel_name(channel)); }

std::string endpoint(Channel channel, std::string_view origin) {
    std::string url(origin);
    url += "/updates/";
    url += channel_name(channel);
    url += ".json";
    return url;
}

}  // namespace corbelwick::updater::policy
