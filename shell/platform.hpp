#pragma once
// What the platform-neutral parts of the shell (bridge, plugins, host) ask of the window system.
// The GTK and WebKitGTK files implement it; a WebView2 host implements it again.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json/value.hpp"

namespace shell {

struct Point {
    int x = 0, y = 0;
};
struct Size {
    int width = 0, height = 0;
};

struct MonitorFacts {
    std::optional<std::string> name;
    Size size;       // physical pixels
    Point position;  // physical pixels
    Point work_position;
    Size work_size;
    double scale_factor = 1.0;
};

struct WindowFacts {
    std::string title;
    Size inner_size, outer_size;  // physical pixels
    Point inner_position, outer_position;
    double scale_factor = 1.0;
    bool fullscreen = false, maximized = false, minimized = false, focused = false;
    bool decorated = true, resizable = true, visible = true;
    std::optional<std::string> theme;  // "light" or "dark" when the desktop says
};

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct DialogOptions {
    std::optional<std::string> title;
    bool multiple = false;
    bool directory = false;
    std::optional<std::string> default_path;
    std::vector<DialogFilter> filters;
};

class Platform {
public:
    virtual ~Platform() = default;

    /// Runs a function on the window's thread (soon, never inside this call).
    virtual void post(std::function<void()> fn) = 0;
    /// Runs a script in the main view's page (window thread).
    virtual void run_page_script(const std::string& script) = 0;
    /// Runs a function on the window's thread once `delay` has passed.
    virtual void post_after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;

    // Window thread only.
    virtual WindowFacts window_facts() = 0;
    virtual std::vector<MonitorFacts> monitors() = 0;
    virtual std::optional<MonitorFacts> current_monitor() = 0;
    virtual std::optional<MonitorFacts> primary_monitor() = 0;
    virtual std::optional<MonitorFacts> monitor_from_point(Point p) = 0;
    virtual std::optional<Point> cursor_position() = 0;
    virtual void toggle_maximize() = 0;
    /// Shows the file chooser; `done` gets the chosen paths, or none when it was cancelled.
    virtual void open_dialog(const DialogOptions& options,
                             std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
    /// Opens an address with the desktop's default program.
    virtual core::Result<void> open_uri(const std::string& uri) = 0;
    /// Shows files in the desktop's file manager; a failure is the whole sentence the user reads.
    /// Called off the window's thread, since it may wait on the session bus.
    virtual core::Result<void> reveal_items(const std::vector<std::filesystem::path>& paths) = 0;
    /// Shows a desktop notification; failures are dropped.
    virtual void notify(const std::string& title, const std::optional<std::string>& body) = 0;
    /// Ends the event loop so that the program starts again.
    virtual void quit_for_restart() = 0;
    /// Takes the window down now, without asking the page again; the event loop then ends.
    virtual void close_window() = 0;
    /// Tells the user why closing now may lose edits and asks whether to close anyway; `done`
    /// gets true for closing, false for staying (also when the question was dismissed).
    virtual void ask_close_anyway(const std::string& why, std::function<void(bool)> done) = 0;
};

}  // namespace shell
