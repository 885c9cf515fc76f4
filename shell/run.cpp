#include "shell/run.hpp"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>

#include "core/paths.hpp"
#include "core/process/child.hpp"
#include "shell/config.hpp"
#include "shell/desktop_host.hpp"
#include "shell/native_shell.hpp"
#include "shell/process.hpp"
#include "shell/shell_state.hpp"
#include "shell/single_copy.hpp"

namespace shell {

namespace {

constexpr int failure_status = 101;

// How long the work of a closed window may take to end: helper programs are killed at once and
// web requests dropped within a moment, so only what cannot be stopped runs into this.
constexpr std::chrono::milliseconds settle_limit{1500};

int fail_start(const std::string& why) {
    std::cerr << "error while running Morvell: " << why << '\n';
    return failure_status;
}

// What this start does about its data folder: runs, holding the folder's lock when it could be
// taken, or ends with a status because another copy runs with the folder.
struct StartClaim {
    std::unique_ptr<DataFolderLock> lock;
    std::optional<int> end_with;
};

StartClaim claim_the_data_folder() {
    auto data = core::app_data_dir();
    // Without a data folder the window cannot open either, and says why.
    if (!data) return {};
    // The record beside the lock is claimed while the window is being built (`settle_the_claim`).
    DataFolderClaim claim = begin_data_folder_claim(*data, launch_token());
    switch (claim.outcome) {
    case DataFolderClaim::Outcome::shown:
        std::cerr << "Morvell is already running: its window was brought to the front.\n";
        return {nullptr, 0};
    case DataFolderClaim::Outcome::unreachable:
        std::cerr << "Morvell is already running with the settings folder " << data->string()
                  << ", but it did not answer, so its window could not be brought to the front.\n";
        return {nullptr, 1};
    case DataFolderClaim::Outcome::elsewhere:
        std::cerr << claim.note << '\n';
        return {nullptr, 1};
    case DataFolderClaim::Outcome::no_lock:
        std::cerr << claim.note
                  << " Jobs and full dubs that the last run left going are not marked paused at this start.\n";
        return {};
    case DataFolderClaim::Outcome::held:
        break;
    }
    return {std::move(claim.lock), std::nullopt};
}

// Waits for the record beside a held lock; the status to end with when a copy on another computer
// holds the folder after all.
std::optional<int> settle_the_claim(DataFolderLock& lock) {
    DataFolderLock::Settled settled = lock.settle();
    if (!settled.note.empty()) std::cerr << settled.note << '\n';
    if (settled.elsewhere) return 1;
    return std::nullopt;
}

}  // namespace

int run(int argc, char** argv, const RunOptions& options) {
    // Before anything else is open: every helper is started by the starter, and holds a copy of
    // nothing this process opens later (a film's files on a share that hangs above all).
    core::process::start_helper_starter();
    ProcessImage image = current_process_image(argc, argv);

    StartClaim claim = claim_the_data_folder();
    if (claim.end_with) return *claim.end_with;
    // Held until the window closes.
    const std::unique_ptr<DataFolderLock> lock = std::move(claim.lock);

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
        app::App application(host, options.prepare);
        state.app = &application;
        if (auto opened = window.open_window(); !opened) return fail_start(opened.error());
        // The record beside the lock has been claimed while the window was built, and is settled
        // before anything is loaded or done in it: a copy on another computer that holds the data
        // folder ends this start there.
        if (lock)
            if (auto end_with = settle_the_claim(*lock)) {
                window.close();
                return *end_with;
            }
        if (lock)
            lock->answer_later_starts([&window](std::string token, ShowReply reply) {
                window.post([&window, token = std::move(token), reply = std::move(reply)] {
                    reply(window.bring_to_front(token));
                });
            });
        // Only the copy that holds the data folder may take what it finds running for interrupted.
        if (options.setup) options.setup(application, lock != nullptr);
        window.load_start_page();
        window.run_event_loop();
        // The folder is given up before the work is waited for: a start from now on runs at once,
        // even while a thread of this copy is stuck on a share that hangs and keeps the process
        // from ending. What that work holds (its jobs' and full dubs' holds) stays held by this
        // process, so the next copy shows it running in another window and never takes it over.
        if (lock) lock->let_go();
        // Nothing the window started outlives it: the jobs pause and save themselves, and calls in
        // flight stop, while the web view is taken down.
        const auto deadline = std::chrono::steady_clock::now() + settle_limit;
        application.close();
        window.close();
        // Calls still being answered post their answers to the window, and jobs report to it;
        // they end before it goes. What has not ended by the deadline cannot be waited for: the
        // process ends under it, its records stay as last saved, and the next start pauses them.
        if (!application.wait_settled(deadline)) {
            std::cout.flush();
            std::cerr.flush();
            if (state.restart_requested) {
                core::CoreError e = restart_process(image);
                std::cerr << "Morvell could not start again: " << e.message() << '\n';
                std::_Exit(1);
            }
            std::_Exit(0);
        }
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
