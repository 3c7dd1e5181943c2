#include "platform/gtk/top_frame_guard.hpp"

#include "web_extension/top_frame_guard.h"

#include <cstring>
#include <memory>
#include <system_error>

namespace corbelwick::platform::gtk {

namespace {

constexpr char kExtensionFile[] = "libcorbelwick-frames.so";
// The page answers at once unless its web process is busy or waits on the program itself
// (a script dialog, a synchronous decision). Past this the navigation goes on guarded,
// which is sound either way: the answer only spares a page without frames the unload
// that a navigation let through runs before its request is stopped.
constexpr guint kAnswerBoundMs = 2000;

struct Question {
    std::function<void(bool)> answer;
    GCancellable* cancellable = g_cancellable_new();
    guint timeout = 0;
    ~Question() { g_object_unref(cancellable); }
};

void on_reply(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Question> question(static_cast<Question*>(data));
    if (question->timeout) g_source_remove(question->timeout);
    WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    bool frames = true;
    if (reply) {
        GVariant* value = webkit_user_message_get_parameters(reply);
        if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) frames = g_variant_get_boolean(value);
        g_object_unref(reply);
    }
    auto answer = std::move(question->answer);
    question.reset();
    answer(frames);
}

gboolean on_bound(gpointer data) {
    auto* question = static_cast<Question*>(data);
    question->timeout = 0;
    g_cancellable_cancel(question->cancellable);  // on_reply follows with an error
    return G_SOURCE_REMOVE;
}

}  // namespace

TopFrameGuard::TopFrameGuard(WebKitWebContext* context, std::filesystem::path const& extension_dir) {
    std::error_code error;
    if (extension_dir.empty() || !std::filesystem::is_regular_file(extension_dir / kExtensionFile, error)) return;
    webkit_web_context_set_web_extensions_directory(context, extension_dir.c_str());
    active_ = true;
}

void TopFrameGuard::guard(WebKitWebView* view, std::string const& url, std::function<void(bool)> answer) const {
    if (!active_) {
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                std::unique_ptr<std::function<void(bool)>> answer(static_cast<std::function<void(bool)>*>(data));
                (*answer)(true);
                return G_SOURCE_REMOVE;
            },
            new std::function<void(bool)>(std::move(answer)), nullptr);
        return;
    }
    auto* question = new Question{std::move(answer)};
    question->timeout = g_timeout_add(kAnswerBoundMs, on_bound, question);
    webkit_web_view_send_message_to_page(
        view, webkit_user_message_new(CORBELWICK_GUARD_TOP_FRAME, g_variant_new_string(url.c_str())),
        question->cancellable, on_reply, question);
}

std::optional<std::string> TopFrameGuard::stopped_url(WebKitUserMessage* message) {
    if (g_strcmp0(webkit_user_message_get_name(message), CORBELWICK_TOP_FRAME_STOPPED) != 0) return std::nullopt;
    GVariant* value = webkit_user_message_get_parameters(message);
    if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return std::nullopt;
    return std::string(g_variant_get_string(value, nullptr));
}

bool TopFrameGuard::is_stopped_load(char const* failing_uri) {
    return failing_uri && std::strcmp(failing_uri, CORBELWICK_STOPPED_URI) == 0;
}

std::filesystem::path web_extension_dir() {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return self.parent_path() / "web-extensions";
}

}  // namespace corbelwick::platform::gtk
