#pragma once
// The file-preview window, labelled "preview": one file at a time, handed over whole by
// the main window's or the hub's page, kept in memory and shown by the service's page
// "/dashboard/preview-window", which reads it back and closes itself.
//
// Thread rules: the commands, clear() and the window's handlers run on the main thread.
// PreviewState has its own mutex because it is shared application state; it is held
// only to store, copy or take the pair, never across a window operation.

#include "common/result.hpp"
#include "common/url/url.hpp"
#include "shell/core/app.hpp"
#include "shell/access/caller.hpp"
#include "shell/windows/hub/preview_file.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace corbelwick::shell {
class Dispatcher;
}

namespace corbelwick::preview_window {

inline constexpr std::string_view kPreviewLabel = "preview";
inline constexpr std::string_view kPreviewPath = "/dashboard/preview-window";
inline constexpr std::string_view kAccessDenied = "PREVIEW_ACCESS_DENIED";
inline constexpr std::string_view kFileUnavailable = "PREVIEW_FILE_UNAVAILABLE";
// Kept for the code table: C++ locks do not poison, so nothing here produces it.
inline constexpr std::string_view kStateUnavailable = "PREVIEW_STATE_UNAVAILABLE";
inline constexpr std::string_view kMainMonitorNotFound = "Main window monitor was not found";
inline constexpr std::string_view kNoMonitor = "No monitor is available for preview";
inline constexpr std::string_view kMainDefaultsNotFound = "Main window defaults were not found";

// The current preview and the label of the window that opened it ("main" or "hub").
class PreviewState {
public:
    struct Entry {
        PreviewFile file;
        std::string opener;
    };
    // Replaces any earlier preview.
    void store(Entry entry);
    // A copy of the file when one is stored under exactly this identifier.
    std::optional<PreviewFile> find(std::string_view id) const;
    // Takes the preview out, leaving none.
    std::optional<Entry> take();

private:
    mutable std::mutex mutex_;
    std::optional<Entry> entry_;
};

// The same comparison as hub_window::same_app_origin (a user name or password in the
// candidate never matches).
bool same_origin(Url const& candidate, Url const& trusted);

// Admits only the window "preview" at exactly the preview page of the trusted origin
// (query and fragment not looked at): "PREVIEW_ACCESS_DENIED" otherwise.
Result<void> authorize(shell::App const& app, shell::Caller const& caller);

// For a caller the hub's check admitted: validates and stores the file, then opens the window (or reuses it: new title, new
// page, centred again over the main window, its size kept), shows and focuses it. Any
// failure after the file was stored ends the preview again, so the state never holds a
// file whose window could not be opened.
Result<void> open_file_preview(shell::App const& app, shell::Caller const& caller, PreviewFile file);
// A copy of the stored file when `id` is its identifier: "PREVIEW_FILE_UNAVAILABLE"
// otherwise. May be read any number of times.
Result<PreviewFile> read_file_preview(PreviewState const& state, std::string const& id);
// Ends the preview and brings its opener forward.
void close_file_preview(shell::App const& app);

// Ends the preview: forgets the file and destroys the window "preview". With `refocus`,
// shows and focuses the opener, or the main window when the opener has gone. Never
// fails; window failures are ignored.
void clear(shell::App const& app, bool refocus);

// The preview window's navigation rule: the preview page of the URL's origin only.
bool allows_navigation(Url const& target, Url const& preview_url);

// "open_file_preview", "read_file_preview", "close_file_preview".
void register_preview_commands(shell::Dispatcher& dispatcher);

}  // namespace corbelwick::preview_window
