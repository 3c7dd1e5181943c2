#pragma once
// The message relay between the main page and the hub page: each page sends messages of
// its own kinds, and the shell passes each accepted one to the other window as the event
// "corbelwick:hub". The shell reads only the member "kind"; the rest belongs to the pages.

#include "common/result.hpp"
#include "shell/core/app.hpp"
#include "shell/access/caller.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

namespace corbelwick::hub_window {

inline constexpr std::string_view kHubEvent = "corbelwick:hub";
inline constexpr std::string_view kMessageDenied = "HUB_MESSAGE_DENIED";
inline constexpr std::string_view kPeerNotFound = "HUB_PEER_NOT_FOUND";

// The largest message relayed, measured as compact JSON with sorted keys.
inline constexpr std::size_t kMaxMessageBytes = 4 * 1024 * 1024;

// Whether a window of this label may send messages of this kind.
bool accepts_kind(std::string_view sender, std::string_view kind);

// The payload to relay: the message written again compactly with its keys in ascending
// order at every depth, or "HUB_MESSAGE_DENIED" when the message is not an object with
// a "kind" string the sender may send, or is larger than 4 MiB in that form.
Result<nlohmann::ordered_json> relayable(std::string_view sender, nlohmann::ordered_json const& message);

// Relays one message from the calling window ("main" or "hub", admitted by the hub's
// check) to the other one: "HUB_MESSAGE_DENIED", "HUB_PEER_NOT_FOUND" or the emission's
// text.
Result<void> hub_window_send(shell::App const& app, shell::Caller const& caller,
                             nlohmann::ordered_json const& message);

}  // namespace corbelwick::hub_window
