#pragma once
// The program's start-up: builds the application context, registers the shell's plugins, the
// application's shared state and command dispatcher, opens the window and runs its event loop.

#include <functional>

#include "app/app.hpp"

namespace shell {

struct RunOptions {
    /// The set-up hook: called once on the window's thread after the window exists and before
    /// the page's first call is answered; told whether this copy holds the data folder's lock.
    std::function<void(app::App&, bool holds_data_folder)> setup;
    /// The step of each tool that the application's jobs run; none gives the application's own.
    core::jobs::PrepareStep prepare;
};

/// Runs the application until its window closes; returns the process's exit status. A start while
/// another copy runs with the same data folder brings that copy's window to the front and ends
/// at once, before it builds anything (status 0; 1 when that copy did not answer). Closing the
/// window ends the work it started: every job is paused and every call in flight told to stop,
/// and the process ends within two seconds whatever is still waiting.
int run(int argc, char** argv, const RunOptions& options);

}  // namespace shell
