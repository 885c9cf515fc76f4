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
    /// Shows the window above the others with the focus, for another start of the program, whose
    /// launch token (empty when it had none) lets the desktop hand the focus over; false when the
    /// window has gone. Window thread only.
    virtual bool bring_to_front(const std::string& launch_token) = 0;
};

/// Returns the token the desktop gave this start of the program for its window's focus (its
/// startup notification or activation token); empty when it gave none.
std::string launch_token();

/// Starts the window system; the error says why it cannot (no display, for one).
core::Expected<std::unique_ptr<NativeShell>, std::string> make_native_shell(ShellState& state, int& argc,
                                                                            char**& argv);

}  // namespace shell
