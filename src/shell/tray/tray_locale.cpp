#include "shell/tray/tray_locale.hpp"

#include "shell/access/white_space.hpp"

#include <array>

namespace corbelwick::tray_locale {

namespace {

// Lower-cases for matching. Only ASCII letters can make a text match one of the markers
// below, so ASCII lower-casing is enough, except for the one non-ASCII letter whose lower
// case is ASCII and appears in a marker: KELVIN SIGN (U+212A) lower-cases to "k".
std::string lower_for_matching(std::string_view text) {
    constexpr std::string_view kKelvin = "\xE2\x84\xAA";
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.substr(i, kKelvin.size()) == kKelvin) {
            out += 'k';
            i += kKelvin.size() - 1;
            continue;
        }
        char c = text[i];
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

constexpr std::array<std::string_view, 7> kTraditionalMarkers = {"hant", "-tw", "-hk", "-mo",
                                                                 "_tw",  "_hk", "_mo"};

}  // namespace

std::string_view normalize_locale(std::string_view locale) {
    auto text = lower_for_matching(shell::trim_white_space(locale));
    if (text.empty() || text == "en") return kEnglish;
    if (text == "zh-cn") return kSimplifiedChinese;
    if (text == "zh-tw") return kTraditionalChinese;
    if (text == "zh" || text.starts_with("zh-") || text.starts_with("zh_")) {
        for (auto marker : kTraditionalMarkers)
            if (text.find(marker) != std::string::npos) return kTraditionalChinese;
        return kSimplifiedChinese;
    }
    return kEnglish;
}

TrayLabels labels_for(std::string_view locale) {
    constexpr std::string_view kUpdate = "Check for Updates\xE2\x80\xA6";
    if (locale == kSimplifiedChinese) return {"打开 CorbelWick", kUpdate, "退出 CorbelWick"};
    if (locale == kTraditionalChinese) return {"打開 CorbelWick", kUpdate, "退出 CorbelWick"};
    return {"Open CorbelWick", kUpdate, "Quit CorbelWick"};
}

}  // namespace corbelwick::tray_locale
