#pragma once
// The texts the updater shows the user in its dialogs, and the events it sends pages.

#include <string>
#include <string_view>

namespace corbelwick::updater::service::texts {

inline constexpr std::string_view kSaveEvent = "corbelwick:update-save";
inline constexpr std::string_view kSoftwareUpdate = "Software update";
inline constexpr std::string_view kAlreadyRunning = "An update operation is already running.";
inline constexpr std::string_view kUpToDate = "CorbelWick is up to date.";
inline constexpr std::string_view kWaitingForStable =
    "Waiting for a newer stable release. Your current preview version will not be downgraded.";

inline std::string install_question(std::string_view version) {
    return "Install CorbelWick " + std::string(version) + " and restart? Your work will be saved first.";
}
inline std::string download_question(std::string_view version) {
    return "Download CorbelWick " + std::string(version) + "?";
}

}  // namespace corbelwick::updater::service::texts
