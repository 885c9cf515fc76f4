#pragma once
// The program's start-up: builds the application context, registers the shell's plugins, the
// application's shared state and command dispatcher, opens the window and runs its event loop.

#include <functional>

#include "app/app.hpp"

namespace shell {

struct RunOptions {
    /// The set-up hook: called once on the window's thread after the window exists and before
    /// the page's first call is answered.
    std::function<void(app::App&)> setup;
    /// The step of each tool that the application's jobs run; none gives the application's own.
    core::jobs::PrepareStep prepare;
};

/// Runs the application until its window closes; returns the process's exit status. Closing the
/// window ends the work it started: every job is paused and every call in flight told to stop,
/// and the process ends within two seconds whatever is still waiting.
int run(int argc, char** argv, const RunOptions& options);

}  // namespace shell
