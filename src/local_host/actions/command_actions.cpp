// The command actions: running a command in the conversation's workspace, and
// cancelling a running invocation.

#include "local_host/actions/command_actions.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "local_host/actions/payload_fields.hpp"
#include "local_host/files/open_beneath.hpp"
#include "local_host/files/path_components.hpp"
#include "local_host/host_texts.hpp"

namespace corbelwick::local_host {

namespace {
constexpr std::size_t kMaxCommandBytes = 65'536;
}  // namespace

HostResult<nlohmann::json> command_execute(ActionContext const& context, ScopedCall const& call) {
    auto const& payload = call.payload();
    auto const& workspace = *call.workspace;
    auto command = TRY(required_text(payload, "command"));
    if (command.size() > kMaxCommandBytes)
        return HostError(codes::COMMAND_TOO_LARGE, texts::kCommandTooLarge);
    auto cwd_text = optional_text(payload, "cwd").value_or(".");
    auto cwd = TRY(checked_path(workspace.root.get(), workspace.path, cwd_text, true));
    // The child enters the checked directory by descriptor, not by walking the path again.
    auto cwd_components = normal_components(cwd_text);
    auto cwd_dir = open_directory_chain(workspace.root.get(), cwd_components);
    if (!cwd_dir)
        return HostError::from_errno(cwd_dir.error().error_number);
    auto timeout_ms = std::clamp<std::uint64_t>(count(payload, "timeoutMs").value_or(30'000), 1, 120'000);
    auto max_output = std::clamp<std::uint64_t>(count(payload, "maxOutputChars").value_or(20'000), 1, 100'000);

    auto running = TRY(context.executions.register_command(call.call.id));
    auto result = TRY(execute_command(context.command_runtime, workspace.path, cwd, command, timeout_ms,
                                      static_cast<std::size_t>(max_output), running.flag(), cwd_dir->get()));
    return to_json(result);
}

HostResult<nlohmann::json> command_cancel(ActionContext const& context, ScopedCall const& call) {
    auto execution_id = TRY(required_text(call.payload(), "executionId"));
    // Whether a running operation was signalled is not the caller's business: the
    // command's own call reports that it was cancelled.
    (void)context.executions.cancel(execution_id);
    return nlohmann::json{{"confirmed", false}};
}

}  // namespace corbelwick::local_host
