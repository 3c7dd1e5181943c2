#include "shell/core/command_table.hpp"

#include <array>

namespace corbelwick::shell {

namespace {

using enum ArgType;
constexpr auto S = CommandKind::synchronous;
constexpr auto A = CommandKind::asynchronous;

constexpr ArgSpec kInput[] = {{"input", set_autostart_input}};
constexpr ArgSpec kAction[] = {{"action", titlebar_action}};
constexpr ArgSpec kUrl[] = {{"url", text}};
constexpr ArgSpec kLocale[] = {{"locale", text}};
constexpr ArgSpec kHubAction[] = {{"action", text}};
constexpr ArgSpec kMessage[] = {{"message", any_value}};
constexpr ArgSpec kFile[] = {{"file", preview_file}};
constexpr ArgSpec kId[] = {{"id", text}};
constexpr ArgSpec kTicket[] = {{"ticket", text}};
constexpr ArgSpec kTicketUser[] = {{"ticket", text}, {"userId", text}};
constexpr ArgSpec kCandidate[] = {{"candidateId", text}};
constexpr ArgSpec kOperation[] = {{"operationId", text}};
constexpr ArgSpec kAcknowledge[] = {{"operationId", text}, {"error", optional_text}};
constexpr ArgSpec kPreferences[] = {{"channel", channel}, {"autoCheck", boolean}, {"autoDownload", boolean}};

constexpr std::array<CommandSpec, 27> kCommands = {{
    {"desktop_info", S, {}},
    {"get_autostart", S, {}},
    {"set_autostart", S, kInput},
    {"show_main_window", S, {}},
    {"desktop_titlebar_action", S, kAction},
    {"open_external_url", S, kUrl},
    {"sync_tray_locale", S, kLocale},
    {"hub_window_action", S, kHubAction},
    {"hub_window_send", S, kMessage},
    {"open_file_preview", S, kFile},
    {"read_file_preview", S, kId, true},
    {"close_file_preview", S, {}},
    {"local_host_status", S, {}},
    {"disconnect_local_host", S, {}},
    {"enable_local_host", A, kTicket},
    {"authenticate_local_host", A, kTicketUser},
    {"choose_local_folder", A, kTicketUser},
    {"choose_working_directory", A, kTicketUser},
    {"get_update_state", S, {}},
    {"check_for_updates", S, {}},
    {"download_update", S, kCandidate},
    {"install_update", S, kCandidate},
    {"cancel_update_download", S, kOperation},
    {"cancel_update_install", S, kOperation},
    {"acknowledge_update_save", S, kAcknowledge},
    {"set_update_preferences", S, kPreferences},
    {"snooze_update", S, kCandidate},
}};

}  // namespace

std::span<CommandSpec const> command_table() { return kCommands; }

CommandSpec const* find_command(std::string_view name) {
    for (auto const& spec : kCommands)
        if (spec.name == name) return &spec;
    return nullptr;
}

}  // namespace corbelwick::shell
