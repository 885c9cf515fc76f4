// Opening addresses, showing files in the file manager and desktop notifications, through GIO
// and the desktop's D-Bus services.

#include <gio/gio.h>

#include "shell/gio_desktop.hpp"
#include "shell/gtk_native.hpp"

namespace shell {

namespace {

// Takes ownership of the error, which may be null; the message is copied before the error is
// freed.
core::CoreError from_gerror(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return core::CoreError::message(text);
}

}  // namespace

core::Result<void> GtkShell::open_uri(const std::string& uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
        return core::fail(from_gerror(error));
    return {};
}

namespace {

// Asks the file manager on the session bus to select the files. False when there is no bus, no
// file manager on it, or it refused.
bool file_manager_shows(const std::vector<std::filesystem::path>& paths) {
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (auto& p : paths) {
        // Made absolute first, because g_filename_to_uri refuses a relative path; a path that
        // gives no URI is left out of the request.
        gchar* uri = g_filename_to_uri(std::filesystem::absolute(p).c_str(), nullptr, nullptr);
        if (uri) {
            g_variant_builder_add(&uris, "s", uri);
            g_free(uri);
        }
    }
    // Sinking the floating reference makes the arguments ours, so the one unref below is right
    // whether or not there was a bus to send them on.
    GVariant* args = g_variant_ref_sink(g_variant_new("(ass)", &uris, ""));
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    GVariant* result = nullptr;
    if (bus) {
        // Blocks the calling thread until the file manager answers, for at most 3000 ms.
        result = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                             "org.freedesktop.FileManager1", "ShowItems", args, nullptr,
                                             G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
        g_object_unref(bus);
    }
    g_variant_unref(args);
    if (error) g_error_free(error);
    // Still null both when the bus was missing and when the call failed, so one test covers the
    // two.
    if (!result) return false;
    g_variant_unref(result);
    return true;
}

}  // namespace

// An empty list succeeds without asking anyone, which also makes paths.front() valid further down.
core::Result<void> show_in_file_manager(const std::vector<std::filesystem::path>& paths) {
    if (paths.empty()) return {};
    if (file_manager_shows(paths)) return {};
    // No file manager answers: the folder opened with whatever opens folders here.
    const std::filesystem::path file = std::filesystem::absolute(paths.front());
    gchar* uri = g_filename_to_uri(file.parent_path().c_str(), nullptr, nullptr);
    GError* error = nullptr;
    // A null URI skips the launch and counts as not opened; g_free accepts null.
    bool opened = uri && g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_free(uri);
    if (error) g_error_free(error);
    if (opened) return {};
    return core::fail(core::CoreError::message("No file manager is set up on this computer. The file is at " +
                                               file.string() + "."));
}

core::Result<void> GtkShell::reveal_items(const std::vector<std::filesystem::path>& paths) {
    return show_in_file_manager(paths);
}

// Sends the notification without waiting: no callback is given, so the reply and any error are
// dropped, and without a session bus nothing is shown.
void GtkShell::notify(const std::string& title, const std::optional<std::string>& body) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        if (error) g_error_free(error);
        return;
    }
    GVariantBuilder actions, hints;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // g_variant_new copies the strings, so the temporaries may end with this statement. The 0
    // replaces no earlier notification, and -1 leaves the time on screen to the notification
    // service.
    GVariant* args = g_variant_new("(susssasa{sv}i)", std::string(state.context.config->product_name).c_str(),
                                   0u, "", title.c_str(), body.value_or("").c_str(), &actions, &hints, -1);
    // The call takes over the floating arguments, so they are not released here, unlike in
    // file_manager_shows.
    g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify", args, nullptr, G_DBUS_CALL_FLAGS_NONE,
                           5000, nullptr, nullptr, nullptr);
    // Gives up only our reference; the call under way keeps its own on the connection.
    g_object_unref(bus);
}

}  // namespace shell
