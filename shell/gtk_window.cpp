// The main window on GTK 3: its look before the page paints, its facts for the window queries,
// the event loop, and the drag-and-drop of files onto it.

#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core/json/json.hpp"
#include "core/text/numbers.hpp"
#include "shell/close_handshake.hpp"
#include "shell/gtk_native.hpp"
#include "shell/webkit_painting.hpp"

namespace shell {

namespace {

using core::json::Array;
using core::json::JsonValue;
using core::json::Object;

gboolean run_posted(gpointer data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    (*fn)();
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// How long closing waits for a driver's automation session to end.
constexpr std::chrono::milliseconds automation_limit{500};

// How long closing waits for the web view's own processes to end once its context is gone.
constexpr std::chrono::milliseconds web_processes_limit{3000};

// Whether a process that WebKit started for this program's web view (its network process, which
// writes the page storage, or a web process) is still there.
bool web_processes_running() {
    const std::string parent = std::to_string(::getpid());
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (name) state ppid …": the name may hold blanks and brackets of its own.
        const std::size_t open = line.find('(');
        const std::size_t close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > line.size()) continue;
        if (line.compare(open + 1, 6, "WebKit") != 0) continue;
        const std::size_t ppid = close + 4;
        const std::size_t end = line.find(' ', ppid);
        if (line.compare(ppid, end == std::string::npos ? std::string::npos : end - ppid, parent) == 0) return true;
    }
    return false;
}

gboolean mark_timed_out(gpointer data) {
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
}

// Runs the main loop's pending work, at most 100 events.
void run_pending() {
    for (int i = 0; i < 100 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
}

// Runs the main loop until `done` says so or `limit` has passed.
void run_loop_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    bool timed_out = false;
    guint timer = g_timeout_add(static_cast<guint>(limit.count()), mark_timed_out, &timed_out);
    while (!timed_out && !done()) g_main_context_iteration(nullptr, TRUE);
    if (!timed_out) g_source_remove(timer);
}

std::string css_colour(const Rgba& c) {
    return "rgba(" + std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue) + "," +
           core::text::fixed_decimals(c.alpha / 255.0, 3) + ")";
}

MonitorFacts monitor_facts(GdkMonitor* m) {
    MonitorFacts f;
    int scale = gdk_monitor_get_scale_factor(m);
    GdkRectangle geo, work;
    gdk_monitor_get_geometry(m, &geo);
    gdk_monitor_get_workarea(m, &work);
    if (const char* model = gdk_monitor_get_model(m)) f.name = model;
    f.size = {geo.width * scale, geo.height * scale};
    f.position = {geo.x * scale, geo.y * scale};
    f.work_size = {work.width * scale, work.height * scale};
    f.work_position = {work.x * scale, work.y * scale};
    f.scale_factor = scale;
    return f;
}

std::string drag_payload(const std::optional<std::vector<std::string>>& paths, Point p) {
    Object o;
    if (paths) {
        Array list;
        for (auto& path : *paths) list.push_back(JsonValue(path));
        o.set("paths", list);
    }
    Object position;
    position.set("x", p.x);
    position.set("y", p.y);
    o.set("position", position);
    auto text = core::json::to_compact_json(JsonValue(o));
    return text ? *text : std::string("null");
}

bool offers_files(GdkDragContext* context) {
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
    return false;
}

// A drag from outside the window that carries files: ours. Drags inside the page (text,
// elements) stay the web view's own.
bool is_file_drag(GdkDragContext* context) {
    return offers_files(context) && gtk_drag_get_source_widget(context) == nullptr;
}

Point logical_to_physical(const GtkShell& s, int x, int y) {
    double k = s.scale();
    return {static_cast<int>(std::lround(x * k)), static_cast<int>(std::lround(y * k))};
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                        gpointer data) {
    auto* s = static_cast<GtkShell*>(data);
    if (!is_file_drag(context)) return FALSE;
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    Point p = logical_to_physical(*s, x, y);
    s->drag.leave_pending = false;
    if (!s->drag.active) {
        // The paths are asked for once; the enter event waits for them.
        s->drag.active = true;
        s->drag.dropping = false;
        s->drag.paths.reset();
        s->drag.position = p;
        gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    } else if (s->drag.paths) {
        s->drag_moved(p);
    }
    return TRUE;
}

gboolean emit_pending_leave(gpointer data) {
    auto* s = static_cast<GtkShell*>(data);
    if (s->drag.leave_pending) {
        s->drag.leave_pending = false;
        s->drag.active = false;
        s->drag_left();
    }
    return G_SOURCE_REMOVE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
    auto* s = static_cast<GtkShell*>(data);
    if (!s->drag.active || !is_file_drag(context)) return;
    // The web view never saw this drag enter; its own leave handling must not run either.
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // GTK also sends a leave just before a drop: the leave counts only if no drop follows.
    s->drag.leave_pending = true;
    g_idle_add(emit_pending_leave, s);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto* s = static_cast<GtkShell*>(data);
    if (!is_file_drag(context)) return FALSE;
    s->drag.leave_pending = false;
    s->drag.dropping = true;
    s->drag.position = logical_to_physical(*s, x, y);
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                           GtkSelectionData* selection, guint, guint time, gpointer data) {
    auto* s = static_cast<GtkShell*>(data);
    if (!s->drag.active && !s->drag.dropping) return;
    if (!is_file_drag(context)) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::string> paths;
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
        for (gchar** u = uris; *u; ++u) {
            if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
                paths.emplace_back(file);
                g_free(file);
            }
        }
        g_strfreev(uris);
    }
    if (s->drag.dropping) {
        s->drag.dropping = false;
        s->drag.active = false;
        gtk_drag_finish(context, TRUE, FALSE, time);
        s->dropped(std::move(paths), s->drag.position);
    } else if (!s->drag.paths) {
        s->drag_entered(std::move(paths), s->drag.position);
    }
}

// The close button (or the desktop's close) asks the page first; the window goes only through
// close_window.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    request_close(static_cast<GtkShell*>(data)->state);
    return TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* s = static_cast<GtkShell*>(data);
    s->window = nullptr;
    s->view = nullptr;
    if (s->loop_running) {
        s->loop_running = false;
        gtk_main_quit();
    }
}

}  // namespace

GtkShell::~GtkShell() { close(); }

double GtkShell::scale() const { return window ? gtk_widget_get_scale_factor(window) : 1.0; }

core::Expected<std::unique_ptr<NativeShell>, std::string> make_native_shell(ShellState& state, int& argc,
                                                                            char**& argv) {
    // Before GTK starts threads of its own that read the environment, and so before WebKit starts
    // the web processes that inherit it.
    if (needs_cpu_painting("/dev/dri", std::getenv(cpu_painting_variable)))
        ::setenv(cpu_painting_variable, "1", 0);
    if (!gtk_init_check(&argc, &argv)) return core::fail(std::string("cannot open the display"));
    // GTK has set the whole locale from the user's, numbers included. The numbers this process
    // writes and reads are for programs, sites and files, which take a point for the decimals
    // whatever the user's language: printf, strtod and the libraries in this process (libcurl,
    // ICU, WebKit) must not see a decimal comma. The rest of the user's locale stays.
    std::setlocale(LC_NUMERIC, "C");
    g_set_prgname(std::string(state.context.config->package_name).c_str());
    g_set_application_name(std::string(state.context.config->product_name).c_str());
    return std::unique_ptr<NativeShell>(std::make_unique<GtkShell>(state));
}

core::Expected<void, std::string> GtkShell::open_window() {
    const WindowConfig& w = state.context.config->window;
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), std::string(w.title).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), w.width, w.height);
    GdkGeometry hints{};
    hints.min_width = w.min_width;
    hints.min_height = w.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(window), w.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), w.decorations);
    gtk_window_set_deletable(GTK_WINDOW(window), w.closable);
    gtk_window_set_keep_above(GTK_WINDOW(window), w.always_on_top);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), w.skip_taskbar);
    gtk_window_set_accept_focus(GTK_WINDOW(window), w.focus);
    // The window's own colour shows until the page has painted: never a white flash.
    GtkCssProvider* css = gtk_css_provider_new();
    std::string rule = "window { background-color: " + css_colour(w.background) + "; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);

    if (auto made = create_view(); !made) return made;
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    connect_drag_and_drop();
    if (w.visible) gtk_widget_show_all(window);
    if (w.maximized) gtk_window_maximize(GTK_WINDOW(window));
    if (w.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
    return {};
}

void GtkShell::connect_drag_and_drop() {
    if (!state.context.config->window.drag_drop) return;
    GtkWidget* target = GTK_WIDGET(view);
    g_signal_connect(target, "drag-motion", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(target, "drag-leave", G_CALLBACK(on_drag_leave), this);
    g_signal_connect(target, "drag-drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(target, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
}

void GtkShell::drag_entered(std::vector<std::string> paths, Point position) {
    drag.paths = paths;
    drag.position = position;
    state.emit("window://drag-enter", drag_payload(paths, position));
}

void GtkShell::drag_moved(Point position) {
    drag.position = position;
    state.emit("window://drag-over", drag_payload(std::nullopt, position));
}

void GtkShell::dropped(std::vector<std::string> paths, Point position) {
    drag.paths.reset();
    state.emit("window://drag-drop", drag_payload(paths, position));
}

void GtkShell::drag_left() {
    drag.paths.reset();
    state.emit("window://drag-leave", "null");
}

void GtkShell::run_event_loop() {
    if (!window) return;
    loop_running = true;
    gtk_main();
    loop_running = false;
}

void GtkShell::close() {
    if (window) {
        GtkWidget* w = window;
        window = nullptr;
        view = nullptr;
        gtk_widget_destroy(w);
    }
    // The view and a driver's automation session finish their own work (the answer to the close
    // that a driver asked for among it) while the web context they belong to is still there:
    // WebKit's automation reads it when it answers.
    if (web_context) {
        run_pending();
        run_loop_until([this] { return automation_session == nullptr; }, automation_limit);
    }
    if (automation_session) {
        g_object_remove_weak_pointer(G_OBJECT(automation_session),
                                     reinterpret_cast<gpointer*>(&automation_session));
        automation_session = nullptr;
    }
    if (content) {
        g_object_unref(content);
        content = nullptr;
    }
    if (web_context) {
        g_object_unref(web_context);
        web_context = nullptr;
    }
    // The web view's processes hear that they are done and end, the network process once it has
    // written the page storage out. The program ends only after them, so that a start right
    // after this one (a second click on the icon, or a restart) reads the page storage as this
    // one left it, and finds the data folder free.
    // Their ends wake no event of this loop, so it is looked at every few milliseconds.
    const auto end = std::chrono::steady_clock::now() + web_processes_limit;
    run_pending();
    while (web_processes_running() && std::chrono::steady_clock::now() < end) {
        g_usleep(10000);
        run_pending();
    }
}

void GtkShell::post(std::function<void()> fn) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted,
                               new std::function<void()>(std::move(fn)), free_posted);
}

WindowFacts GtkShell::window_facts() {
    WindowFacts f;
    if (!window) return f;
    GtkWindow* w = GTK_WINDOW(window);
    double k = scale();
    f.scale_factor = k;
    f.title = gtk_window_get_title(w) ? gtk_window_get_title(w) : "";
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(w, &width, &height);
    gtk_window_get_position(w, &x, &y);
    f.inner_size = {static_cast<int>(width * k), static_cast<int>(height * k)};
    f.inner_position = {static_cast<int>(x * k), static_cast<int>(y * k)};
    f.outer_size = f.inner_size;
    f.outer_position = f.inner_position;
    if (GdkWindow* gw = gtk_widget_get_window(window)) {
        GdkRectangle frame;
        gdk_window_get_frame_extents(gw, &frame);
        f.outer_size = {static_cast<int>(frame.width * k), static_cast<int>(frame.height * k)};
        f.outer_position = {static_cast<int>(frame.x * k), static_cast<int>(frame.y * k)};
        GdkWindowState st = gdk_window_get_state(gw);
        f.maximized = st & GDK_WINDOW_STATE_MAXIMIZED;
        f.fullscreen = st & GDK_WINDOW_STATE_FULLSCREEN;
        f.minimized = st & GDK_WINDOW_STATE_ICONIFIED;
    }
    f.focused = gtk_window_is_active(w);
    f.decorated = gtk_window_get_decorated(w);
    f.resizable = gtk_window_get_resizable(w);
    f.visible = gtk_widget_get_visible(window);
    gboolean dark = FALSE;
    gchar* theme_name = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name",
                 &theme_name, nullptr);
    std::string name = theme_name ? theme_name : "";
    g_free(theme_name);
    bool dark_name = name.size() >= 5 && (name.compare(name.size() - 5, 5, "-dark") == 0 ||
                                          name.compare(name.size() - 5, 5, ":dark") == 0);
    f.theme = (dark || dark_name) ? "dark" : "light";
    return f;
}

std::vector<MonitorFacts> GtkShell::monitors() {
    std::vector<MonitorFacts> all;
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return all;
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i)
        if (GdkMonitor* m = gdk_display_get_monitor(d, i)) all.push_back(monitor_facts(m));
    return all;
}

std::optional<MonitorFacts> GtkShell::current_monitor() {
    GdkDisplay* d = gdk_display_get_default();
    GdkWindow* gw = window ? gtk_widget_get_window(window) : nullptr;
    if (!d || !gw) return std::nullopt;
    GdkMonitor* m = gdk_display_get_monitor_at_window(d, gw);
    if (!m) return std::nullopt;
    return monitor_facts(m);
}

std::optional<MonitorFacts> GtkShell::primary_monitor() {
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return std::nullopt;
    GdkMonitor* m = gdk_display_get_primary_monitor(d);
    if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
    if (!m) return std::nullopt;
    return monitor_facts(m);
}

std::optional<MonitorFacts> GtkShell::monitor_from_point(Point p) {
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return std::nullopt;
    double k = scale();
    int x = static_cast<int>(p.x / k), y = static_cast<int>(p.y / k);
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
        GdkMonitor* m = gdk_display_get_monitor(d, i);
        GdkRectangle geo;
        gdk_monitor_get_geometry(m, &geo);
        if (x >= geo.x && x < geo.x + geo.width && y >= geo.y && y < geo.y + geo.height)
            return monitor_facts(m);
    }
    return std::nullopt;
}

std::optional<Point> GtkShell::cursor_position() {
    GdkDisplay* d = gdk_display_get_default();
    GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    double k = scale();
    return Point{static_cast<int>(x * k), static_cast<int>(y * k)};
}

void GtkShell::toggle_maximize() {
    if (!window) return;
    if (gtk_window_is_maximized(GTK_WINDOW(window)))
        gtk_window_unmaximize(GTK_WINDOW(window));
    else
        gtk_window_maximize(GTK_WINDOW(window));
}

void GtkShell::post_after(std::chrono::milliseconds delay, std::function<void()> fn) {
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_posted,
                       new std::function<void()>(std::move(fn)), free_posted);
}

void GtkShell::close_window() {
    if (window) gtk_widget_destroy(window);
}

bool GtkShell::bring_to_front(const std::string& launch_token) {
    if (!window) return false;
    // The asking start's token carries the time of the user's click, without which a desktop
    // that guards the focus only marks the window as wanting attention.
    if (!launch_token.empty()) gtk_window_set_startup_id(GTK_WINDOW(window), launch_token.c_str());
    gtk_window_present(GTK_WINDOW(window));
    return true;
}

std::string launch_token() {
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"})
        if (const char* token = std::getenv(name); token && token[0] != '\0') return token;
    return {};
}

void GtkShell::quit_for_restart() {
    if (loop_running) {
        loop_running = false;
        gtk_main_quit();
    }
}

}  // namespace shell
