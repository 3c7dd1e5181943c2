#pragma once
// The tray menu's locale: which of the three label sets ("en", "zh-CN", "zh-TW") a
// locale text maps to, the labels themselves, and the command that relabels the menu
// and stores the choice.

#include "common/result.hpp"
#include "platform/tray.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace corbelwick::shell {
class DesktopState;
}  // namespace corbelwick::shell

namespace corbelwick::tray_locale {

inline constexpr std::string_view kEnglish = "en";
inline constexpr std::string_view kSimplifiedChinese = "zh-CN";
inline constexpr std::string_view kTraditionalChinese = "zh-TW";

struct TrayLabels {
    std::string_view open;
    std::string_view update;
    std::string_view quit;
};

// Any locale text ("zh_Hant_HK", " EN-us ", "fr-FR", a system locale such as
// "zh_TW.UTF-8") onto one of the three. Chinese with a traditional script or a region
// that writes it (Taiwan, Hong Kong, Macao) is "zh-TW", other Chinese "zh-CN",
// everything else "en".
std::string_view normalize_locale(std::string_view locale);

// The labels for a locale text taken exactly: "zh-CN" and "zh-TW" (case-sensitive)
// choose their column, anything else the English one.
TrayLabels labels_for(std::string_view locale);

// The items whose labels change with the locale, registered as shared state.
struct TrayState {
    std::shared_ptr<platform::MenuItem> open;
    std::shared_ptr<platform::MenuItem> quit;
};

// "sync_tray_locale": labels Open and Quit for the normalised `locale`, then stores that
// locale in the settings and writes them. A failed relabel answers the window system's text and stores nothing (an
// Open label already changed stays); a failed write answers its text and the in-memory
// locale keeps the new value. Main thread only.
Result<void> sync_tray_locale(TrayState const& tray, shell::DesktopState& settings, std::string_view locale);

}  // namespace corbelwick::tray_locale
