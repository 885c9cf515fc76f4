// Another process that holds a job or a full dub, as a copy of the program that runs it does: it
// takes the hold of NAME in the film folder DIR, prints "held" (or "refused: " and the sentence),
// and keeps the hold until it is killed.

#include <unistd.h>

#include <cstdio>

#include "core/jobs/hold.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DIR NAME\n", argv[0]);
        return 2;
    }
    auto hold = core::jobs::take_hold(argv[1], argv[2]);
    if (!hold) std::printf("refused: %s\n", hold.error().message().c_str());
    else std::printf("held\n");
    std::fflush(stdout);
    for (;;) ::pause();
}
