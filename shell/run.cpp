#include "shell/run.hpp"

#include <iostream>
#include <optional>

#include "shell/config.hpp"
#include "shell/desktop_host.hpp"
#include "shell/native_shell.hpp"
#include "shell/process.hpp"
#include "shell/shell_state.hpp"

namespace shell {

namespace {

constexpr int failure_status = 101;

int fail_start(const std::string& why) {
    std::cerr << "error while running Morvell: " << why << '\n';
    return failure_status;
}

}  // namespace

int run(int argc, char** argv, const RunOptions& options) {
    ProcessImage image = current_process_image(argc, argv);

    // The context is built on a thread of its own with a generous stack, away from the window's thread.
    std::optional<core::Expected<Context, std::string>> built;
    if (auto started =
            run_with_stack(std::size_t(8) << 20, "context",
                           [&] { built.emplace(build_context(app_config(), dev_frontend_build())); });
        !started) {
        std::cerr << "unable to create thread with 8MiB stack: " << started.error() << '\n';
        return failure_status;
    }
    if (!built || !*built) {
        std::cerr << "the application context could not be built: " << (built ? built->error() : "it stopped")
                  << '\n';
        return failure_status;
    }
    const Context& context = built->value();

    ShellState state(context, image, read_automation());
    if (auto listening = state.assets.start(); !listening)
        return fail_start("the asset server could not start: " + listening.error().message());

    auto native = make_native_shell(state, argc, argv);
    if (!native) return fail_start(native.error());
    NativeShell& window = **native;
    state.platform = &window;

    // Plugins are the shell's own and always present; the shared state lives in the application.
    DesktopHost host(state);
    int status = 0;
    {
        app::App application(host);
        state.app = &application;
        if (auto opened = window.open_window(); !opened) return fail_start(opened.error());
        if (options.setup) options.setup(application);
        window.load_start_page();
        window.run_event_loop();
        window.close();
        // Calls still being answered post their answers to the window; they finish before it goes.
        application.calls.wait();
        state.app = nullptr;
    }
    state.assets.stop();
    if (state.restart_requested) {
        native->reset();
        core::CoreError e = restart_process(image);
        std::cerr << "Morvell could not start again: " << e.message() << '\n';
        status = 1;
    }
    return status;
}

}  // namespace shell
