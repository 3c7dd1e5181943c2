#pragma once
// Plugs the hub and file-preview windows into the shell: their caller checks (for the
// commands that admit them, such as desktop_info), the preview's end and its state.
// Their page commands are registered apart, on the program's dispatcher.

#include "shell/core/dispatcher.hpp"
#include "shell/core/extensions.hpp"

namespace corbelwick::hub_window {

void plug_windows(shell::ShellExtensions& extensions);

// "hub_window_action", "hub_window_send", "open_file_preview", "read_file_preview",
// "close_file_preview".
void register_window_commands(shell::Dispatcher& dispatcher);

}  // namespace corbelwick::hub_window
