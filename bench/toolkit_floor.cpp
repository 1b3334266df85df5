// The toolkit's floor: the least a GTK 3 + WebKitGTK program shaped like the application costs.
// Three related views in one web context, tuned as the shell tunes them (the same process
// switches, cache model, no acceleration), a persistent website data manager, a scheme of its own
// serving one small page of 20 rows, and the panel's window shown at start while the other two
// stay hidden. The page tells the program once its first frame with the rows is on screen, as the
// panel does, and the program logs "[floor] la página está en pantalla".
//
// bench/app_footprint.sh --floor runs it beside the application and prints the ratios. The page
// carries no font, no script beyond that message, and no data: what the application costs above
// this is its own.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "platform/linux/webkit_tuning.h"

namespace {

constexpr const char* SCHEME = "qvfloor";

struct Spec {
    const char* page;
    int width;
    int height;
    bool shown;
};

// The application's three windows, in the order it makes them.
constexpr Spec WINDOWS[] = {
    {"index.html", 382, 560, true},
    {"index.html?surface=capture", 560, 168, false},
    {"index.html?surface=planner", 1040, 700, false},
};

std::string page() {
    std::string rows;
    for (int i = 1; i <= 20; ++i) {
        rows += "<li><b>Fila " + std::to_string(i) + "</b> <span>una línea de texto</span></li>";
    }
    return "<!doctype html><html lang=\"es\"><head><meta charset=\"utf-8\"><title>floor</title>"
           "<style>body{font:13px sans-serif;margin:0}li{padding:6px 10px;border-bottom:1px solid #ddd}"
           "</style></head><body><ul>" +
           rows +
           "</ul><script>"
           "if (!location.search) requestAnimationFrame(() => requestAnimationFrame(() =>"
           " window.webkit.messageHandlers.qv.postMessage('painted')));"
           "</script></body></html>";
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto* body = static_cast<const std::string*>(data);
    GInputStream* stream =
        g_memory_input_stream_new_from_data(body->data(), static_cast<gssize>(body->size()), nullptr);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body->size()), "text/html");
    g_object_unref(stream);
}

struct Floor {
    std::string body = page();
    WebKitWebContext* context = nullptr;
    WebKitWebView* first = nullptr;
};

void activate(GtkApplication* app, gpointer data) {
    auto* floor = static_cast<Floor*>(data);
    if (floor->context) return;
    const gchar* data_dir = g_get_user_data_dir();
    const gchar* cache_dir = g_get_user_cache_dir();
    gchar* base_data = g_build_filename(data_dir, "qv-floor", "webview", nullptr);
    gchar* base_cache = g_build_filename(cache_dir, "qv-floor", "webview", nullptr);
    auto* manager =
        WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                 base_data, "base-cache-directory", base_cache, nullptr));
    g_free(base_data);
    g_free(base_cache);
    floor->context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    qv::platform::desktop::tune_web_context(floor->context);
    webkit_web_context_register_uri_scheme(floor->context, SCHEME, serve, &floor->body, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(floor->context);
    webkit_security_manager_register_uri_scheme_as_secure(security, SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, SCHEME);

    // The windows first, the panel's shown, then every view at once (as the shell does).
    GtkWidget* windows[3];
    for (int i = 0; i < 3; ++i) {
        windows[i] = gtk_application_window_new(app);
        gtk_window_set_default_size(GTK_WINDOW(windows[i]), WINDOWS[i].width, WINDOWS[i].height);
        if (WINDOWS[i].shown) gtk_widget_show(windows[i]);
    }
    for (int i = 0; i < 3; ++i) {
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        auto* view =
            WEBKIT_WEB_VIEW(floor->first ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", floor->first,
                                                        "user-content-manager", content, nullptr)
                                         : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", floor->context,
                                                        "user-content-manager", content, nullptr));
        if (!floor->first) floor->first = view;
        qv::platform::desktop::tune_web_view(view);
        g_signal_connect(content, "script-message-received::qv",
                         G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
                             std::fprintf(stderr, "[floor] la página está en pantalla\n");
                         }),
                         nullptr);
        webkit_user_content_manager_register_script_message_handler(content, "qv");
        g_object_unref(content);
        gtk_container_add(GTK_CONTAINER(windows[i]), GTK_WIDGET(view));
        gtk_widget_show(GTK_WIDGET(view));
        std::string uri = std::string(SCHEME) + "://app/" + WINDOWS[i].page;
        webkit_web_view_load_uri(view, uri.c_str());
    }
    g_application_hold(G_APPLICATION(app));
}

}  // namespace

int main(int argc, char** argv) {
    qv::platform::desktop::tune_webkit_process();
    gdk_set_allowed_backends("x11,*");
    GtkApplication* app = gtk_application_new("io.quorvalen.Floor", G_APPLICATION_DEFAULT_FLAGS);
    Floor floor;
    g_signal_connect(app, "activate", G_CALLBACK(activate), &floor);
    const int status = g_application_run(G_APPLICATION(app), argc, argv);
    g_object_unref(app);
    return status;
}
