// The start-up benchmark's floor: a bare WebKitGTK window of the same size that loads a static
// page, and says "first-paint" when that page has painted once, as the application does.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <iostream>

#include "shell/automation.hpp"

namespace {

constexpr const char* page =
    "<!doctype html><html lang=en><head><meta charset=utf-8><title>Floor</title>"
    "<style>body{margin:0;background:#08090c;color:#f2f4f8;font:13px sans-serif}</style></head>"
    "<body><header "
    "style='height:48px;background:#0f1116'>Floor</header><main><h1>Home</h1></main></body></html>";

void on_paint(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
    std::cout << "first-paint" << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) return 1;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, "morvellPaint");
    g_signal_connect(content, "script-message-received::morvellPaint", G_CALLBACK(on_paint), nullptr);
    WebKitUserScript* script =
        webkit_user_script_new(shell::first_paint_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
    gtk_main();
    return 0;
}
