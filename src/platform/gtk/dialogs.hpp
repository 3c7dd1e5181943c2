#pragma once
// Message dialogs (GtkMessageDialog) and the folder chooser (GtkFileChooserNative).
// Neither runs a nested main loop: a dialog is shown and its answer arrives through
// the "response" signal. Thread rules as in platform/dialogs.hpp and
// platform/folder_picker.hpp.

#include "platform/dialogs.hpp"
#include "platform/folder_picker.hpp"
#include "platform/gtk/main_thread.hpp"

namespace corbelwick::platform::gtk {

class GtkDialogs final : public Dialogs {
public:
    explicit GtkDialogs(MainThread& main) : main_(main) {}
    void message_dialog(MessageDialog dialog, DialogAnswer answer) override;

private:
    MainThread& main_;
};

class GtkFolderPicker final : public FolderPicker {
public:
    explicit GtkFolderPicker(MainThread& main) : main_(main) {}
    Result<std::optional<std::string>> choose_folder(std::string const& prompt) override;

private:
    MainThread& main_;
};

}  // namespace corbelwick::platform::gtk
