#include "shell/core/command_table.hpp"

#include <array>

namespace corbelwick::shell {

namespace {

using enum ArgType;
constexpr auto S = CommandKind::synchronous;
constexpr auto A = CommandKind::asynchronous;
constexpr auto Main = CallerRule::main_window;
constexpr auto Dash = CallerRule::main_dashboard;
constexpr auto Own = CallerRule::own_window;
constexpr auto MainOrHub = CallerRule::main_or_hub;
constexpr auto Hub = CallerRule::hub;
constexpr auto Preview = CallerRule::preview;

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

// Each side drives the hub from its own end: the main page opens it, brings it forward
// ("focus" only when there is one) and ends it with the user's session ("abort",
// "logout"); the hub page shows itself, closes itself ("docked" when its content went
// back into the main page) and brings the main window forward. Neither may ask for the
// other's actions, so a hub page cannot open a second hub or end the user's session.
constexpr std::string_view kMainPageHubActions[] = {"open", "focus", "abort", "logout"};
constexpr std::string_view kHubPageActions[] = {"docked", "close", "show", "main"};
constexpr ActionRule kHubActionRules[] = {{"main", kMainPageHubActions}, {"hub", kHubPageActions}};
constexpr ActionRules kHubActions{kHubActionRules, HUB_ACTION_DENIED};

constexpr std::array<CommandSpec, 27> kCommands = {{
    {"desktop_info", S, Own, {}},
    {"get_autostart", S, Dash, {}},
    {"set_autostart", S, Dash, kInput},
    {"show_main_window", S, Main, {}},
    {"desktop_titlebar_action", S, Main, kAction},
    {"open_external_url", S, MainOrHub, kUrl},
    {"sync_tray_locale", S, Main, kLocale},
    {"hub_window_action", S, Hub, kHubAction, false, kHubActions},
    {"hub_window_send", S, Hub, kMessage},
    {"open_file_preview", S, Hub, kFile},
    {"read_file_preview", S, Preview, kId, true},
    {"close_file_preview", S, Preview, {}},
    {"local_host_status", S, Dash, {}},
    {"disconnect_local_host", S, Dash, {}},
    {"enable_local_host", A, Dash, kTicket},
    {"authenticate_local_host", A, Dash, kTicketUser},
    {"choose_local_folder", A, Dash, kTicketUser},
    {"choose_working_directory", A, Dash, kTicketUser},
    {"get_update_state", S, Dash, {}},
    {"check_for_updates", S, Dash, {}},
    {"download_update", S, Dash, kCandidate},
    {"install_update", S, Dash, kCandidate},
    {"cancel_update_download", S, Dash, kOperation},
    {"cancel_update_install", S, Dash, kOperation},
    {"acknowledge_update_save", S, Dash, kAcknowledge},
    {"set_update_preferences", S, Dash, kPreferences},
    {"snooze_update", S, Dash, kCandidate},
}};

}  // namespace

bool ActionRules::admits(std::string_view caller, std::string_view action) const {
    for (auto const& rule : rules) {
        if (rule.caller != caller) continue;
        for (auto allowed : rule.actions)
            if (allowed == action) return true;
    }
    return false;
}

std::span<CommandSpec const> command_table() { return kCommands; }

CommandSpec const* find_command(std::string_view name) {
    for (auto const& spec : kCommands)
        if (spec.name == name) return &spec;
    return nullptr;
}

}  // namespace corbelwick::shell
