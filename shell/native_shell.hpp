#pragma once
// The window system's side of the shell, as start-up drives it. One implementation per
// platform (GTK with WebKitGTK here); the rest of the shell sees only this and `Platform`.

#include <memory>
#include <string>

#include "core/result.hpp"
#include "shell/platform.hpp"
#include "shell/shell_state.hpp"

namespace shell {

class NativeShell : public Platform {
public:
    /// Creates the main window and its web view (the page is not loaded yet).
    virtual core::Expected<void, std::string> open_window() = 0;
    /// Loads the application's first page into the main view.
    virtual void load_start_page() = 0;
    /// Runs the event loop until the window closes or a restart is asked for.
    virtual void run_event_loop() = 0;
    /// Takes the window and the web view down, letting the web view finish its own work.
    virtual void close() = 0;
};

/// Starts the window system; the error says why it cannot (no display, for one).
core::Expected<std::unique_ptr<NativeShell>, std::string> make_native_shell(ShellState& state, int& argc,
                                                                            char**& argv);

}  // namespace shell
