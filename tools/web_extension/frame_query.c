/* The web-process side of the frame question (frame_query.h). Built without sanitizers:
 * it is loaded into WebKit's web process. */

#include "web_extension/frame_query.h"

#include <webkit2/webkit-web-extension.h>

/* Run in a script world of its own, where the page's scripts cannot replace what it
 * uses. A frame element's src property is its URL resolved as the navigation's is. */
static const char kFindFrameScript[] =
    "(function (target) {"
    "  function find(doc) {"
    "    for (const element of doc.querySelectorAll('iframe, frame')) {"
    "      if (element.src === target) return true;"
    "      let inner = null;"
    "      try { inner = element.contentDocument; } catch (e) {}"
    "      if (inner && find(inner)) return true;"
    "    }"
    "    return false;"
    "  }"
    "  return find(document);"
    "})";

static WebKitScriptWorld* world;

static gboolean frame_points_at(WebKitWebPage* page, const char* target) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!frame) return FALSE;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* find = jsc_context_evaluate(context, kFindFrameScript, -1);
    JSCValue* found = jsc_value_function_call(find, G_TYPE_STRING, target, G_TYPE_NONE);
    gboolean points = jsc_value_is_boolean(found) && jsc_value_to_boolean(found);
    g_object_unref(found);
    g_object_unref(find);
    g_object_unref(context);
    return points;
}

static gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer data) {
    (void)data;
    if (g_strcmp0(webkit_user_message_get_name(message), CORBELWICK_FRAME_QUERY) != 0) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    gboolean frame = parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING) &&
                     frame_points_at(page, g_variant_get_string(parameters, NULL));
    webkit_user_message_send_reply(
        message, webkit_user_message_new(CORBELWICK_FRAME_QUERY, g_variant_new_boolean(frame)));
    return TRUE;
}

static void on_page_created(WebKitWebExtension* extension, WebKitWebPage* page, gpointer data) {
    (void)extension;
    (void)data;
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), NULL);
}

G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    world = webkit_script_world_new_with_name("corbelwick-frames");
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), NULL);
}
