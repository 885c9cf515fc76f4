// The application as it ships, except that every job runs one step of this program's own: a part
// that starts a helper program which sleeps, so that a test can close the window on a running job.
// The helper writes its own process id and its parent's (the application's helper starter) into the
// film folder's "child.pid" first.

#include <filesystem>

#include "app/startup.hpp"
#include "core/process/child.hpp"
#include "shell/run.hpp"

namespace {

using namespace core;

Result<jobs::PartWork> sleeping_step(const jobs::Job& job) {
    const std::filesystem::path pid_file = job.dir / "child.pid";
    return jobs::PartWork([pid_file](jobs::Job&, const jobs::ControlReceiver& control, const jobs::Progress&,
                                     std::uint32_t) -> Result<void> {
        process::ChildRun run;
        run.program = "/bin/sh";
        run.args = {"-c", "echo $$ $PPID > \"$1.tmp\" && mv \"$1.tmp\" \"$1\" && exec sleep 600", "sh",
                    pid_file.string()};
        run.control = control;
        auto exit = process::run_child(run);
        if (!exit) return fail(std::move(exit).error());
        return {};
    });
}

}  // namespace

int main(int argc, char** argv) {
    shell::RunOptions options;
    options.setup = app::setup;
    options.prepare = sleeping_step;
    return shell::run(argc, argv, options);
}
