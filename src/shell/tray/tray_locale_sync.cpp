#include "shell/tray/tray_locale.hpp"

#include "shell/settings/settings.hpp"

namespace corbelwick::tray_locale {

Result<void> sync_tray_locale(TrayState const& tray, shell::DesktopState& settings, std::string_view locale) {
    auto normalized = std::string(normalize_locale(locale));
    auto labels = labels_for(normalized);
    TRY(tray.open->set_text(std::string(labels.open)));
    TRY(tray.quit->set_text(std::string(labels.quit)));
    auto copy = settings.update([&](shell::DesktopSettings& stored) { stored.tray_locale = normalized; });
    return shell::write_settings(settings.path(), copy);
}

}  // namespace corbelwick::tray_locale
