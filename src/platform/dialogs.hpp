#pragma once
// Native message dialogs.
//
// Thread rules: message_dialog() may be called from any thread and never blocks: the
// real dialog is shown from the main thread without a nested loop, and `answer` is
// called later on the main thread, with no lock held.

#include <functional>
#include <string>

namespace corbelwick::platform {

enum class DialogButtons { ok, ok_cancel };
enum class DialogKind { info, warning, error };

struct MessageDialog {
    std::string title;
    std::string message;
    DialogButtons buttons = DialogButtons::ok;
    DialogKind kind = DialogKind::info;
};

// true for OK, false for Cancel (or the dialog closed without a choice).
using DialogAnswer = std::function<void(bool)>;

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Shows the dialog; `answer` is called exactly once when the user answers. A dialog
    // that cannot be shown calls nothing.
    virtual void message_dialog(MessageDialog dialog, DialogAnswer answer) = 0;
};

}  // namespace corbelwick::platform
