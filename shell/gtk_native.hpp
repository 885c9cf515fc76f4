#pragma once
// The GTK window and its WebKitGTK view: the private native side of the shell on Linux. Only
// the gtk_*, webkit_* and gio_* files include this.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/native_shell.hpp"

namespace shell {

struct GtkShell final : NativeShell {
    explicit GtkShell(ShellState& s) : state(s) {}
    ~GtkShell() override;

    ShellState& state;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* web_context = nullptr;
    WebKitUserContentManager* content = nullptr;
    // The session of a driver automating the window, while it lasts (a weak pointer).
    WebKitAutomationSession* automation_session = nullptr;
    bool loop_running = false;

    // The window's own drag-and-drop of files (the page's drop events carry no paths).
    struct Drag {
        bool active = false;
        bool dropping = false;
        bool leave_pending = false;
        std::optional<std::vector<std::string>> paths;
        Point position;
    } drag;

    // NativeShell
    core::Expected<void, std::string> open_window() override;
    void load_start_page() override;
    void run_event_loop() override;
    void close() override;
    bool bring_to_front(const std::string& launch_token) override;

    // Platform
    void post(std::function<void()> fn) override;
    void run_page_script(const std::string& script) override;
    WindowFacts window_facts() override;
    std::vector<MonitorFacts> monitors() override;
    std::optional<MonitorFacts> current_monitor() override;
    std::optional<MonitorFacts> primary_monitor() override;
    std::optional<MonitorFacts> monitor_from_point(Point p) override;
    std::optional<Point> cursor_position() override;
    void toggle_maximize() override;
    void open_dialog(const DialogOptions& options,
                     std::function<void(std::optional<std::vector<std::string>>)> done) override;
    core::Result<void> open_uri(const std::string& uri) override;
    core::Result<void> reveal_items(const std::vector<std::filesystem::path>& paths) override;
    void notify(const std::string& title, const std::optional<std::string>& body) override;
    void quit_for_restart() override;
    void post_after(std::chrono::milliseconds delay, std::function<void()> fn) override;
    void close_window() override;
    void ask_close_anyway(const std::string& why, std::function<void(bool)> done) override;

    // The shared handlers of a file drag, called by GTK's signals and by the automation hook.
    void drag_entered(std::vector<std::string> paths, Point position);
    void drag_moved(Point position);
    void dropped(std::vector<std::string> paths, Point position);
    void drag_left();

    // Parts of open_window, in webkit_view.cpp and gtk_window.cpp.
    core::Expected<void, std::string> create_view();
    void connect_drag_and_drop();
    double scale() const;
};

}  // namespace shell
