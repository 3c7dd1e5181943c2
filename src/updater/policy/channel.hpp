#pragma once
// The release channel the updater follows, and where each channel's manifest lives.

#include "common/result.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace corbelwick::updater::policy {

enum class Channel { stable = 0, preview = 1 };

// "stable" or "preview".
std::string_view channel_name(Channel channel);

// Reads a channel: exactly the strings "stable" or "preview" (case-sensitive), or the
// one-member object form {"stable": null} / {"preview": null}. Anything else is refused
// with a text naming the accepted values.
Result<Channel> channel_from_json(nlohmann::json const& value);
nlohmann::json channel_to_json(Channel channel);

// The channel's manifest URL: "{origin}/updates/{channel}.json". `origin` is the update
// download origin (https, no trailing slash).
std::string endpoint(Channel channel, std::string_view origin);

}  // namespace corbelwick::updater::policy
