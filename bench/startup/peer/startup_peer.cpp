// startup_peer URL: a window of 800x600 with one web view showing URL; nothing else. A
// server certificate the system does not know is accepted once and the page reloaded,
// as the program under test does with its test root.

#include <webkit2/webkit2.h>

namespace {

gboolean accept_certificate(WebKitWebView* view, char* uri, GTlsCertificate* certificate, GTlsCertificateFlags,
                            gpointer) {
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (!parsed) return FALSE;
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view), certificate,
                                                      g_uri_get_host(parsed));
    g_uri_unref(parsed);
    webkit_web_view_load_uri(view, uri);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    gtk_init(nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(accept_certificate), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_main();
    return 0;
}
