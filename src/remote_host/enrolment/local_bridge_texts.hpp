#pragma once
// Every text the local bridge commands and the folder chooser show to the page.

namespace corbelwick::local_bridge::text {

// Without a remote host: the enabling and disconnecting commands explain, the others
// answer the bare code.
inline constexpr char const* unsupported_platform_explained =
    "UNSUPPORTED_PLATFORM: Local execution currently requires macOS.";
inline constexpr char const* unsupported_platform = "UNSUPPORTED_PLATFORM";

// The title of the folder dialog.
inline constexpr char const* folder_prompt = "Choose a working directory";

inline constexpr char const* authenticate_current_account = "Authenticate the current account before choosing a folder";
inline constexpr char const* authenticate_account_first = "Authenticate this account first";
inline constexpr char const* invalid_device_credentials = "Invalid device credentials";
inline constexpr char const* authenticate_this_computer = "Authenticate this computer before choosing a folder";
inline constexpr char const* selection_cancelled = "Folder selection cancelled or unavailable";
inline constexpr char const* invalid_folder_path = "Invalid folder path";
inline constexpr char const* cancelled_after_account_change = "Folder selection was cancelled after account change";
inline constexpr char const* registration_failed = "Folder registration failed: ";
// The folder dialog's task ended by an exception instead of an answer.
inline constexpr char const* selection_task_failed = "Folder selection task failed: ";
// The key store holds no device credentials for the account (its "not found" status).
inline constexpr char const* credentials_item_not_found = "The specified item could not be found in the key store.";

}  // namespace corbelwick::local_bridge::text
