#pragma once
// The steps of an update test around the program: the updater's preferences, a page that
// saves when the program asks it to before an install, waiting for the download, and the
// user's confirmation.

#include "desktop_session.hpp"
#include "page_driver.hpp"
#include "x_screen.hpp"

#include "support/wait.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <thread>

namespace corbelwick::test {

// The web application saves when the program asks it to, then says so.
inline constexpr char kSavingPage[] = R"js(
native.listen('corbelwick:update-save', event =>
  native.invoke('acknowledge_update_save', {operationId: event.payload.operationId})
    .then(v => report('saved', {ok: v === undefined ? null : v}), e => report('saved', {error: String(e)})));
)js";

// The title of the program's confirmation dialog.
inline constexpr char kUpdateDialogTitle[] = "Software update";

inline std::filesystem::path preferences_file(DesktopSession const& session) {
    return session.home() / "config" / "tamarox.corbelwick" / "updater-preferences.json";
}

// The preview channel, downloads as `auto_download` says, and no background check: one
// comes 30 to 60 s after each start and would change the state the test reads, at a moment
// that depends on how fast the machine is.
inline void write_preferences(DesktopSession const& session, bool auto_download,
                              nlohmann::json expected_version = nullptr) {
    nlohmann::json preferences = {{"schemaVersion", 1},           {"channel", "preview"},
                                  {"autoCheck", false},           {"autoDownload", auto_download},
                                  {"snoozedCandidate", nullptr},  {"snoozedUntil", 0},
                                  {"expectedVersion", std::move(expected_version)}};
    auto path = preferences_file(session);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << preferences.dump();
}

// Whether the page got a state object back: not "<no answer>", not an error.
inline bool answered(nlohmann::json const& answer) {
    return answer.is_object() && answer.contains("ok") && answer["ok"].is_object();
}

// The update state once a check (and its download) has ended: "ready" or "failed".
inline nlohmann::json wait_for_download(PageDriver& driver,
                                        std::chrono::milliseconds limit = test_support::kWait) {
    nlohmann::json state;
    test_support::wait_until([&] {
        state = driver.call("get_update_state");
        // A call the page did not answer, or answered with an error, waits for the next.
        if (!answered(state)) return false;
        auto status = state["ok"].value("status", "");
        return status == "ready" || status == "failed";
    }, limit);
    return state;
}

// Confirms the program's install dialog as a user would; false when none was shown.
inline bool confirm_install(DesktopSession const& session) {
    bool shown = false;
    return test_support::wait_until([&] {
        // Pressed until the dialog has gone: a key can arrive before the dialog takes keys.
        if (press_mnemonic(session.display(), kUpdateDialogTitle, 'o')) shown = true;
        else if (shown) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return false;
    });
}

}  // namespace corbelwick::test
