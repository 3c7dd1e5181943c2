#pragma once
// The one way a page's call gets in:
//   1. only the top-level frame may call (sub-frames, sandboxed ones included, can reach
//      the bridge too, so the shell's own frame record decides);
//   2. the access check, on the shell's record of that frame's URL: packaged pages
//      (corbelwick-app:) are local, every other page is remote with its origin;
//   3. the shell's event commands, else the dispatcher; a name the dispatcher does not
//      take is "Command <name> not found".
// Every refusal answers "Command <name> not allowed by ACL" and runs nothing. Every call
// is answered exactly once (see Responder).

#include "platform/page_bridge.hpp"
#include "manifest/acl/authority.hpp"
#include "shell/core/dispatcher.hpp"

#include <memory>

namespace corbelwick::shell {

std::string not_found_text(std::string_view command);

// How the access control sees a page: local for the program's packaged pages, remote
// with its URL otherwise; nullopt for a URL that does not parse.
std::optional<PageOrigin> page_origin(std::string const& frame_url);

class IpcEntry {
public:
    // The authority and dispatcher must outlive the entry.
    IpcEntry(platform::PageBridge& bridge, std::shared_ptr<Authority const> authority, Dispatcher& dispatcher);

    void handle(platform::IpcMessage message, platform::IpcReply reply);
    // A handler for PageBridge::set_ipc_handler that forwards to this entry.
    platform::IpcHandler handler();

private:
    platform::PageBridge& bridge_;
    std::shared_ptr<Authority const> authority_;
    Dispatcher& dispatcher_;
};

}  // namespace corbelwick::shell
