#include "shell/core/ipc_entry.hpp"

#include "shell/core/event_commands.hpp"

namespace corbelwick::shell {

std::string not_found_text(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

std::optional<PageOrigin> page_origin(std::string const& frame_url) {
    auto url = Url::parse(frame_url);
    if (!url) return std::nullopt;
    if (url->scheme() == platform::kPackagedPageScheme) return PageOrigin::packaged();
    return PageOrigin::remote(std::move(url).value());
}

IpcEntry::IpcEntry(platform::PageBridge& bridge, std::shared_ptr<Authority const> authority,
                   Dispatcher& dispatcher)
    : bridge_(bridge), authority_(std::move(authority)), dispatcher_(dispatcher) {}

void IpcEntry::handle(platform::IpcMessage message, platform::IpcReply reply) {
    Responder responder(message.command, std::move(reply));
    auto refuse = [&] { responder.reject(acl_refusal_text(message.command)); };

    if (!message.top_frame) return refuse();
    auto origin = page_origin(message.frame_url);
    if (!origin) return refuse();
    auto admitted = authority_->check(message.command, message.window_label, message.webview_label, *origin);
    if (!admitted) {
        responder.reject(admitted.error().message);
        return;
    }

    bool raw = message.raw_body.has_value();
    if (is_event_command(message.command)) {
        run_event_command(bridge_.event_listeners(), message.window_label, message.command,
                          message.arguments, raw, responder);
        return;
    }
    // The page URL handed on is the one checked above, parsed once.
    auto page_url = Url::parse(message.frame_url);
    DispatchRequest request{message.command, std::move(message.arguments), raw,
                            std::move(message.window), message.window_label,
                            std::move(page_url).value()};
    auto command = request.command;
    if (!dispatcher_.dispatch(std::move(request), responder)) responder.reject(not_found_text(command));
}

platform::IpcHandler IpcEntry::handler() {
    return [this](platform::IpcMessage message, platform::IpcReply reply) {
        handle(std::move(message), std::move(reply));
    };
}

}  // namespace corbelwick::shell
