#include "platform/gtk/dialogs.hpp"

#include "platform/gtk/desktop_texts.hpp"

#include <gtk/gtk.h>

#include <condition_variable>
#include <mutex>

namespace corbelwick::platform::gtk {

namespace {

GtkMessageType message_type(DialogKind kind) {
    switch (kind) {
        case DialogKind::warning: return GTK_MESSAGE_WARNING;
        case DialogKind::error: return GTK_MESSAGE_ERROR;
        case DialogKind::info: break;
    }
    return GTK_MESSAGE_INFO;
}

void on_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* answer = static_cast<DialogAnswer*>(data);
    // Take the answer out first: destroying the dialog frees `data`.
    DialogAnswer call = std::move(*answer);
    *answer = nullptr;
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (call) call(response == GTK_RESPONSE_OK);
}

void free_answer(gpointer data, GClosure*) { delete static_cast<DialogAnswer*>(data); }

// What the folder chooser answers, handed from the main thread to the waiting worker.
struct Choice {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::optional<std::string> path;
};

void on_chooser_response(GtkNativeDialog* native, gint response, gpointer data) {
    auto* choice = static_cast<std::shared_ptr<Choice>*>(data);
    std::optional<std::string> path;
    if (response == GTK_RESPONSE_ACCEPT) {
        char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native));
        if (name) path = std::string(name);
        g_free(name);
    }
    {
        std::lock_guard lock((*choice)->mutex);
        (*choice)->path = std::move(path);
        (*choice)->done = true;
        (*choice)->changed.notify_all();
    }
    g_object_unref(native);
}

void free_choice(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Choice>*>(data); }

}  // namespace

void GtkDialogs::message_dialog(MessageDialog dialog, DialogAnswer answer) {
    main_.post([dialog = std::move(dialog), answer = std::move(answer)]() mutable {
        auto buttons = dialog.buttons == DialogButtons::ok_cancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK;
        GtkWidget* widget = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, message_type(dialog.kind),
                                                   buttons, "%s", dialog.message.c_str());
        gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
        g_signal_connect_data(widget, "response", G_CALLBACK(on_dialog_response), new DialogAnswer(std::move(answer)),
                              free_answer, GConnectFlags(0));
        gtk_widget_show(widget);
    });
}

Result<std::optional<std::string>> GtkFolderPicker::choose_folder(std::string const& prompt) {
    // The dialog needs the main loop running while the caller waits for the answer.
    if (main_.is_current()) return Error("the folder chooser cannot wait on the main thread");
    auto choice = std::make_shared<Choice>();
    bool shown = main_.run([&] {
        GtkFileChooserNative* native =
            gtk_file_chooser_native_new(prompt.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                        kFolderPickerAccept.data(), kFolderPickerCancel.data());
        gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(native), TRUE);
        g_signal_connect_data(native, "response", G_CALLBACK(on_chooser_response),
                              new std::shared_ptr<Choice>(choice), free_choice, GConnectFlags(0));
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
    });
    if (!shown) return Error(std::string(kLoopEndedText));
    std::unique_lock lock(choice->mutex);
    // The program may quit while the dialog is open; check for that now and then.
    while (!choice->done) {
        if (choice->changed.wait_for(lock, std::chrono::milliseconds(250)) == std::cv_status::timeout &&
            main_.stopped())
            return Error(std::string(kLoopEndedText));
    }
    return choice->path;
}

}  // namespace corbelwick::platform::gtk
