// The program's entry: everything is done by the shell's start-up.

#include "app/startup.hpp"
#include "shell/run.hpp"

int main(int argc, char** argv) {
    shell::RunOptions options;
    options.setup = app::setup;
    return shell::run(argc, argv, options);
}
