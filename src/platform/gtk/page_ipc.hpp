#pragma once
// The page side of the IPC bridge and the messages it sends.
//
// Every window's top-level frame gets a small runtime at document start (a user script
// that WebKit injects into the top frame only). It defines the page-side IPC object of
// platform/page_bridge.hpp (kPageIpcGlobal).
//
// Why a key: WebKit exposes script message handlers to every frame of a page, embedded
// and sandboxed ones included, and tells the receiver nothing about the sender. The
// runtime therefore holds a random per-page key in a closure that no page script can
// reach, and every message must carry it. Sub-frames never get the runtime, so they
// never learn a key. The key travels only inside a string built by concatenation, so no
// page hook (toJSON, a replaced JSON.stringify) ever sees it.

#include "common/result.hpp"
#include "platform/page_bridge.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace corbelwick::platform::gtk {

// The script message handler pages post to.
inline constexpr std::string_view kIpcHandlerName = "corbelwick";

// The runtime for one page, holding `key`. `key` is made of [A-Za-z0-9] only.
std::string page_ipc_runtime(std::string_view key);

// One message from a page, as the runtime sends it.
struct PageMessage {
    std::string key;
    std::string command;
    nlohmann::json arguments;
};

// Reads a message text (JSON, nesting capped as for any outside input). An error for
// anything the runtime would not have sent.
Result<PageMessage> parse_page_message(std::string_view text);

// The JSON text the runtime's invoke() receives as its answer.
std::string page_answer(bool ok, nlohmann::ordered_json const& value);

// A script that hands an event to the page callback `handler_id` in the top frame.
std::string page_event_delivery(std::uint64_t handler_id, std::uint64_t event_id, std::string const& event,
                                nlohmann::ordered_json const& payload);

}  // namespace corbelwick::platform::gtk
