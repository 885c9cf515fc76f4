// A copy of the program whose window closes while one of its jobs is stuck on a share that hangs.
// It takes the data folder DATA as a running copy does, and a thread of its own takes the hold of
// the job JOB in the film folder FILM, as the job's thread does, then waits on a pipe nobody
// writes, standing for the share that never answers; "running" is printed then. A line on its
// input closes its window: the data folder is given up as the window's close gives it up, and
// "closed" printed. The stuck thread keeps the process from ending until it is killed.

#include <unistd.h>

#include <cstdio>
#include <future>
#include <iostream>
#include <string>
#include <thread>

#include "core/jobs/hold.hpp"
#include "shell/single_copy.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s DATA FILM JOB\n", argv[0]);
        return 2;
    }
    auto claim = shell::claim_data_folder(argv[1], "");
    if (claim.outcome != shell::DataFolderClaim::Outcome::held) {
        std::printf("not held: %s\n", claim.note.c_str());
        return 1;
    }
    int share[2];
    if (::pipe(share) != 0) return 1;
    std::promise<std::string> taken;
    std::thread work([&] {
        auto hold = core::jobs::take_hold(argv[2], argv[3]);
        taken.set_value(hold ? "running" : "not held: " + hold.error().message());
        char answer;
        while (::read(share[0], &answer, 1) != 0) {
        }
    });
    std::printf("%s\n", taken.get_future().get().c_str());
    std::fflush(stdout);
    std::string line;
    if (std::getline(std::cin, line)) {
        claim.lock->let_go();
        std::printf("closed\n");
        std::fflush(stdout);
    }
    work.join();
}
