#pragma once
// The texts the updater shows the user in its dialogs, and the events it sends pages.

#include "common/result.hpp"

#include <string>
#include <string_view>

namespace corbelwick::updater::service::texts {

inline constexpr std::string_view kSaveEvent = "corbelwick:update-save";
inline constexpr std::string_view kSoftwareUpdate = "Software update";
inline constexpr std::string_view kAlreadyRunning = "An update operation is already running.";
inline constexpr std::string_view kUpToDate = "CorbelWick is up to date.";
inline constexpr std::string_view kWaitingForStable =
    "Waiting for a newer stable release. Your current preview version will not be downgraded.";

// Why download and install refuse at once: this copy cannot put a new version in place
// of itself (not started from an AppImage, or one that is not ours to replace).
inline Error unsupported(std::string_view reason) {
    return Error::coded("UPDATE_UNSUPPORTED",
                        std::string(reason) + "; install the new version the way this copy was installed");
}

inline std::string install_question(std::string_view version) {
    return "Install CorbelWick " + std::string(version) + " and restart? Your work will be saved first.";
}
inline std::string download_question(std::string_view version) {
    return "Download CorbelWick " + std::string(version) + "?";
}

}  // namespace corbelwick::updater::service::texts
