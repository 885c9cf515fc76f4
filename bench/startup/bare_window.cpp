// The window benchmarks' floor: a bare WebKitGTK window of the same size. Without arguments it
// loads a static page and says "first-paint" when that page has painted once, as the application
// does. Given a video file, its page only plays that video with its sound, at the size the
// Combine screen shows it, and the window says "playing" once the video plays; given a sound
// file after it, that plays beside the video in an audio element of its own, as the Khmer voices
// do in the Combine screen's preview.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <iostream>
#include <string>

#include "shell/automation.hpp"

namespace {

constexpr const char* page =
    "<!doctype html><html lang=en><head><meta charset=utf-8><title>Floor</title>"
    "<style>body{margin:0;background:#08090c;color:#f2f4f8;font:13px sans-serif}</style></head>"
    "<body><header "
    "style='height:48px;background:#0f1116'>Floor</header><main><h1>Home</h1></main></body></html>";

constexpr const char* playing_script =
    "addEventListener('playing', () => window.webkit.messageHandlers.morvellPlaying.postMessage(0), "
    "{capture: true, once: true});";

void on_paint(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
    std::cout << "first-paint" << std::endl;
}

void on_playing(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
    std::cout << "playing" << std::endl;
}

std::string file_uri(const char* file) {
    gchar* uri = g_filename_to_uri(file, nullptr, nullptr);
    std::string text = uri ? uri : "";
    g_free(uri);
    return text;
}

std::string video_page(const char* video, const char* sound) {
    std::string html =
        "<!doctype html><html lang=en><head><meta charset=utf-8><title>Floor</title>"
        "<style>body{margin:0;background:#08090c}video{width:680px;height:383px}</style></head><body>"
        "<video autoplay src='" +
        file_uri(video) + "'></video>";
    if (sound) html += "<audio autoplay src='" + file_uri(sound) + "'></audio>";
    return html + "</body></html>";
}

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) return 1;
    const char* video = argc > 1 ? argv[1] : nullptr;
    const char* sound = argc > 2 ? argv[2] : nullptr;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, "morvellPaint");
    g_signal_connect(content, "script-message-received::morvellPaint", G_CALLBACK(on_paint), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "morvellPlaying");
    g_signal_connect(content, "script-message-received::morvellPlaying", G_CALLBACK(on_playing), nullptr);
    WebKitUserScript* script = webkit_user_script_new(video ? playing_script : shell::first_paint_script,
                                                      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    // The video starts with its sound, as the application's preview does after a click.
    WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                              "website-policies", policies, nullptr));
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    if (video)
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), video_page(video, sound).c_str(), "file:///");
    else
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
    gtk_main();
    return 0;
}
