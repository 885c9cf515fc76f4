// The main web view on WebKitGTK: the application's scheme with the embedded page, the bridge's
// message channel, navigation rules, page storage under the data folder, notifications and the
// automation that end-to-end tests drive.

#include <libsoup/soup.h>

#include <atomic>
#include <cstring>
#include <iostream>

#include "core/json/json.hpp"
#include "core/paths.hpp"
#include "shell/automation.hpp"
#include "shell/bridge.hpp"
#include "shell/close_handshake.hpp"
#include "shell/desktop_host.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/gtk_native.hpp"
#include "shell/minisign.hpp"
#include "shell/navigation.hpp"
#include "shell/plugins.hpp"
#include "shell/webkit_painting.hpp"

namespace shell {

namespace {

// One answer owed to the page. Its WebKit objects are released on the window's thread only.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::atomic<bool> answered{false};
};

// Texts cross the page's channel with their length, both ways: a NUL inside one is part of it
// (an error that quotes the page's own bad value can hold one) and must not cut it short.
JSCValue* js_string(JSCContext* context, const std::string& text) {
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
    return value;
}

std::string text_of(JSCValue* value) {
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    if (!bytes) return {};
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string out = data ? std::string(data, size) : std::string();
    g_bytes_unref(bytes);
    return out;
}

void send_answer(PendingReply& p, const app::Outcome& outcome) {
    JSCValue* value = nullptr;
    if (!outcome.ok()) {
        value = js_string(p.context, "E" + outcome.error());
    } else if (auto* text = std::get_if<std::string>(&*outcome)) {
        value = js_string(p.context, "J" + *text);
    } else {
        value = js_string(p.context, "B" + base64_encode(std::get<app::Bytes>(*outcome).data));
    }
    webkit_script_message_reply_return_value(p.reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(p.reply);
    g_object_unref(p.context);
}

std::string string_property(JSCValue* object, const char* name) {
    JSCValue* v = jsc_value_object_get_property(object, name);
    std::string out;
    if (v && jsc_value_is_string(v)) out = text_of(v);
    if (v) g_object_unref(v);
    return out;
}

// Bytes cross the page's message channel as base64 text: the channel carries no ArrayBuffer.
std::optional<std::variant<core::json::JsonValue, app::Bytes>> payload_of(JSCValue* message,
                                                                          std::string& error) {
    std::optional<std::variant<core::json::JsonValue, app::Bytes>> out;
    if (jsc_value_object_has_property(message, "bytes")) {
        auto bytes = base64_decode(string_property(message, "bytes"));
        if (bytes)
            out = app::Bytes{std::move(bytes).value()};
        else
            error = "The call's bytes could not be read.";
        return out;
    }
    JSCValue* args = jsc_value_object_get_property(message, "args");
    if (args && jsc_value_is_string(args)) {
        auto value = core::json::json_value_from_str(text_of(args));
        if (value)
            out = std::move(value).value();
        else
            error = "The call's arguments are not JSON: " + value.error().text();
    } else {
        error = "The call's arguments are neither JSON nor bytes.";
    }
    if (args) g_object_unref(args);
    return out;
}

// The start-up benchmark's mark: the page has painted once.
void on_first_paint(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
    std::cout << "first-paint" << std::endl;
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto* s = static_cast<GtkShell*>(data);
    const char* uri = s->view ? webkit_web_view_get_uri(s->view) : nullptr;
    // Only the application's own page, in the main frame, holds the key: a frame or a page from
    // elsewhere gets nothing run.
    bool own_page = uri && is_app_address(uri, s->state.context.app_origin) && jsc_value_is_object(message) &&
                    string_property(message, "key") == s->state.bridge_key;
    JSCContext* js = jsc_value_get_context(message);
    auto pending = std::make_shared<PendingReply>();
    pending->reply = webkit_script_message_reply_ref(reply);
    pending->context = JSC_CONTEXT(g_object_ref(js));
    if (!own_page) {
        send_answer(*pending, core::fail(std::string(foreign_page_refusal)));
        return TRUE;
    }
    std::string name = string_property(message, "name");
    std::string error;
    auto payload = payload_of(message, error);
    if (!payload) {
        send_answer(*pending, core::fail(error));
        return TRUE;
    }
    GtkShell* shell = s;
    app::Reply answer = [shell, pending](app::Outcome outcome) {
        if (pending->answered.exchange(true)) return;
        shell->post([pending, outcome = std::move(outcome)] { send_answer(*pending, outcome); });
    };
    dispatch_call(s->state, std::move(name), std::move(*payload), std::move(answer));
    return TRUE;
}

// The automation hook of a file drop: the same handlers as GTK's drag-and-drop signals.
void on_automation_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* s = static_cast<GtkShell*>(data);
    JSCValue* v = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(v)) return;
    auto msg = core::json::json_value_from_str(text_of(v));
    if (!msg || !msg->is_object()) return;
    std::vector<std::string> paths;
    if (auto* list = msg->find("paths"); list && list->is_array())
        for (auto& p : list->as_array())
            if (p.is_string()) paths.push_back(p.as_string());
    auto coord = [&](std::string_view k) {
        auto* n = msg->find(k);
        return n && n->kind() == core::json::JsonValue::Kind::unsigned_int
                   ? static_cast<int>(n->as_unsigned())
                   : 0;
    };
    Point p{coord("x"), coord("y")};
    s->drag_entered(paths, p);
    s->drag_moved(p);
    s->dropped(paths, p);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::string host_prefix = std::string(app_scheme_origin) + "/";
    const EmbeddedAsset* asset = nullptr;
    if (uri && std::strncmp(uri, host_prefix.c_str(), host_prefix.size()) == 0)
        asset = find_embedded_asset(path ? path : "/");
    std::optional<std::string> body = asset ? decompress_asset(*asset) : std::nullopt;
    int status = 200;
    std::string mime_text = asset ? std::string(asset->mime) : std::string("text/plain; charset=utf-8");
    if (!body) {
        status = 404;
        body = "Not found";
        mime_text = "text/plain; charset=utf-8";
    }
    gsize size = body->size();
    gpointer copy = g_memdup2(body->data(), size ? size : 1);
    GInputStream* stream = g_memory_input_stream_new_from_data(copy, static_cast<gssize>(size), g_free);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, status, status == 200 ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type(response, mime_text.c_str());
    // The page loads its script and stylesheet with `crossorigin`, which asks for this header
    // even from its own origin.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                                std::string(app_scheme_origin).c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* s = static_cast<GtkShell*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    // WebKitGTK does not say which frame navigates; a blank document is allowed anywhere, as it
    // shows nothing and gets no bridge.
    NavigationVerdict verdict =
        decide_navigation(uri ? uri : "", s->state.context.app_origin, false, new_window);
    if (verdict == NavigationVerdict::allow) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    if (verdict == NavigationVerdict::open_outside && uri) {
        // Handed to the opener as the page's own call would be, with its scope check.
        core::json::Object args;
        args.set("url", std::string(uri));
        run_plugin_command(s->state, "plugin:opener|open_url", core::json::JsonValue(args),
                           [](app::Outcome o) {
                               if (!o.ok()) std::cerr << o.error() << '\n';
                           });
    }
    return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* s = static_cast<GtkShell*>(data);
    // A new document has no listeners: the old page's would only receive events nobody hears.
    if (event == WEBKIT_LOAD_COMMITTED) s->state.listeners.clear();
}

// The page or a driver closing the view: the same way out as the window's close button.
void on_view_close(WebKitWebView*, gpointer data) { request_close(static_cast<GtkShell*>(data)->state); }

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
    auto* s = static_cast<GtkShell*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    bool own = uri && is_app_address(uri, s->state.context.app_origin);
    if (own && WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request))
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    return TRUE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    std::cerr << "The page stopped unexpectedly; loading it again.\n";
    webkit_web_view_reload(view);
}

void on_initialize_notifications(WebKitWebContext* context, gpointer data) {
    auto* s = static_cast<GtkShell*>(data);
    std::string origin_uri = s->state.context.app_origin + "/";
    WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(origin_uri.c_str());
    GList* allowed = g_list_append(nullptr, origin);
    webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
    g_list_free(allowed);
    webkit_security_origin_unref(origin);
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* s = static_cast<GtkShell*>(data);
    return s->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* s = static_cast<GtkShell*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(s->state.context.config->product_name).c_str());
    const Version& v = s->state.context.version;
    webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                        static_cast<guint64>(v.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), s);
    // Closing waits for it to end: it still owes its driver answers after the window has gone.
    if (s->automation_session)
        g_object_remove_weak_pointer(G_OBJECT(s->automation_session),
                                     reinterpret_cast<gpointer*>(&s->automation_session));
    s->automation_session = session;
    g_object_add_weak_pointer(G_OBJECT(session), reinterpret_cast<gpointer*>(&s->automation_session));
}

}  // namespace

bool needs_cpu_painting(const std::filesystem::path& device_folder, const char* set_value) {
    // Without a render node the only OpenGL is Mesa's software one (a virtual machine, a remote
    // desktop, a virtual display, a missing GPU driver), inside which WebKit's GPU painting threads
    // crash now and then: the page reloads and loses what was being typed. That OpenGL runs on the
    // CPU anyway, so painting on the CPU directly loses nothing.
    if (set_value) return false;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(device_folder, ec))
        if (entry.path().filename().string().starts_with("renderD")) return false;
    return true;
}

core::Expected<void, std::string> GtkShell::create_view() {
    const Context& ctx = state.context;
    auto data_dir = core::app_data_dir();
    if (!data_dir)
        return core::fail("the application's data folder is unknown: " + data_dir.error().message());
    // Page storage lives under the application's data folder and survives restarts.
    std::string base = (*data_dir / "webview").string();
    std::string cache = (*data_dir / "webview" / "cache").string();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    web_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    if (state.automation.on) {
        webkit_web_context_set_automation_allowed(web_context, TRUE);
        g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
    }
    std::string scheme(app_scheme);
    webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    // Secure, so the page keeps its storage and its loopback media are not mixed content; not
    // local, so the page cannot load file: addresses and reach files past the asset scope.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    g_signal_connect(web_context, "initialize-notification-permissions",
                     G_CALLBACK(on_initialize_notifications), this);

    content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "morvell", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::morvell", G_CALLBACK(on_bridge_message),
                     this);
    std::string allow_pattern = ctx.app_origin + "/*";
    const gchar* allow_list[] = {allow_pattern.c_str(), nullptr};
    std::string source = bridge_script(state.bridge_key, state.assets.base_url());
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    if (state.automation.on) {
        webkit_user_content_manager_register_script_message_handler(content, "morvellAutomation");
        g_signal_connect(content, "script-message-received::morvellAutomation",
                         G_CALLBACK(on_automation_message), this);
    }
    if (state.automation.on && state.automation.report_first_paint) {
        webkit_user_content_manager_register_script_message_handler(content, "morvellPaint");
        g_signal_connect(content, "script-message-received::morvellPaint", G_CALLBACK(on_first_paint), this);
        WebKitUserScript* paint =
            webkit_user_script_new(first_paint_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, paint);
        webkit_user_script_unref(paint);
    }

    WebKitSettings* settings = webkit_settings_new_with_settings(
        "enable-javascript", ctx.config->window.scripts, "javascript-can-open-windows-automatically", FALSE,
        "enable-back-forward-navigation-gestures", FALSE, "media-playback-requires-user-gesture", FALSE,
        "enable-developer-extras", ctx.dev_frontend, "enable-write-console-messages-to-stdout",
        state.automation.on, nullptr);
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                        "user-content-manager", content, "settings", settings,
                                        "is-controlled-by-automation", state.automation.on, nullptr));
    g_object_unref(settings);
    const Rgba& bg = ctx.config->window.background;
    GdkRGBA colour{bg.red / 255.0, bg.green / 255.0, bg.blue / 255.0, bg.alpha / 255.0};
    webkit_web_view_set_background_color(view, &colour);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    return {};
}

void GtkShell::load_start_page() {
    if (view) webkit_web_view_load_uri(view, state.context.start_url.c_str());
}

void GtkShell::run_page_script(const std::string& script) {
    if (!view) return;
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

}  // namespace shell
