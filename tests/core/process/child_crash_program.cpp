// A stand-in for the application that is killed while a helper runs: it starts the program it is
// given, with the arguments after it, through the child layer, as a run to its end ("run") or as
// a kept worker ("keep"), and waits there until it is killed.

#include <unistd.h>

#include <string>

#include "core/process/child.hpp"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string how = argv[1];
    core::process::ChildRun run;
    run.program = argv[2];
    for (int i = 3; i < argc; ++i) run.args.emplace_back(argv[i]);
    if (how == "keep") {
        auto worker = core::process::LongChild::start(run, "/dev/null");
        if (!worker) return 1;
        for (;;) ::pause();
    }
    auto exit = core::process::run_child(run);
    return exit.ok() ? 0 : 1;
}
