/* The web-process side of the top-frame guard (top_frame_guard.h). Built without
 * sanitizers: it is loaded into WebKit's web process. */

#include "web_extension/top_frame_guard.h"

#include <webkit2/webkit-web-extension.h>

/* Navigations are refused one URL at a time; a page that refuses more than this many
 * different URLs before their requests come loses its oldest guards, and the program's
 * look at the top-level frame's response stops those instead. */
#define GUARD_BOUND 256

/* The URLs a page holds its top-level frame to, oldest first. */
typedef struct {
    GHashTable* urls;
    GQueue order;
} Guards;

static WebKitScriptWorld* world;

static void guards_free(gpointer data) {
    Guards* guards = data;
    g_queue_clear_full(&guards->order, g_free);
    g_hash_table_destroy(guards->urls);
    g_free(guards);
}

static void guards_add(Guards* guards, const char* url) {
    if (g_hash_table_contains(guards->urls, url)) return;
    if (g_queue_get_length(&guards->order) >= GUARD_BOUND) {
        char* oldest = g_queue_pop_head(&guards->order);
        g_hash_table_remove(guards->urls, oldest);
        g_free(oldest);
    }
    char* copy = g_strdup(url);
    g_queue_push_tail(&guards->order, copy);
    g_hash_table_add(guards->urls, copy);
}

static gboolean guards_take(Guards* guards, const char* url) {
    GList* link = g_queue_find_custom(&guards->order, url, (GCompareFunc)g_strcmp0);
    if (!link) return FALSE;
    g_hash_table_remove(guards->urls, link->data);
    g_free(link->data);
    g_queue_delete_link(&guards->order, link);
    return TRUE;
}

/* Any embedded frame at all: the top document's child frames, counted in a script world
 * of the extension's own, where the page's scripts cannot change what it reads. */
static gboolean holds_frames(WebKitWebPage* page) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!frame) return TRUE;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* count = jsc_context_evaluate(context, "window.length", -1);
    /* A document that cannot say is taken to hold frames: the guard keeps it safe. */
    gboolean frames = !jsc_value_is_number(count) || jsc_value_to_double(count) != 0;
    g_object_unref(count);
    g_object_unref(context);
    return frames;
}

/* Whether the request is the top-level frame's document. WebCore marks requests it sends
 * over the network with their destination; local ones (blob:, data:, schemes nothing
 * serves) carry none, and there the page's URI, which is the top-level frame's
 * provisional URL from the moment its load starts, tells. */
static gboolean top_frame_document(WebKitWebPage* page, WebKitURIRequest* request, const char* uri) {
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    const char* destination = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : NULL;
    if (destination) return g_strcmp0(destination, "document") == 0;
    return g_strcmp0(webkit_web_page_get_uri(page), uri) == 0;
}

static gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirect,
                                gpointer data) {
    (void)redirect;
    Guards* guards = data;
    if (g_queue_is_empty(&guards->order)) return FALSE;
    const char* uri = webkit_uri_request_get_uri(request);
    if (!uri || !g_hash_table_contains(guards->urls, uri) || !top_frame_document(page, request, uri)) return FALSE;
    char* stopped = g_strdup(uri);
    guards_take(guards, stopped);
    /* A cancelled request (TRUE here) would have WebKit show an empty document in the
     * frame; a request nothing answers fails its load and leaves the page as it was. */
    webkit_uri_request_set_uri(request, CORBELWICK_STOPPED_URI);
    webkit_web_page_send_message_to_view(
        page, webkit_user_message_new(CORBELWICK_TOP_FRAME_STOPPED, g_variant_new_string(stopped)), NULL, NULL, NULL);
    g_free(stopped);
    return FALSE;
}

static gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer data) {
    Guards* guards = data;
    if (g_strcmp0(webkit_user_message_get_name(message), CORBELWICK_GUARD_TOP_FRAME) != 0) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) return FALSE;
    guards_add(guards, g_variant_get_string(parameters, NULL));
    webkit_user_message_send_reply(
        message, webkit_user_message_new(CORBELWICK_GUARD_TOP_FRAME, g_variant_new_boolean(holds_frames(page))));
    return TRUE;
}

static void on_page_created(WebKitWebExtension* extension, WebKitWebPage* page, gpointer data) {
    (void)extension;
    (void)data;
    Guards* guards = g_new0(Guards, 1);
    guards->urls = g_hash_table_new(g_str_hash, g_str_equal);
    g_queue_init(&guards->order);
    g_object_set_data_full(G_OBJECT(page), "corbelwick-guards", guards, guards_free);
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), guards);
    g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), guards);
}

G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    world = webkit_script_world_new_with_name("corbelwick-frames");
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), NULL);
}
