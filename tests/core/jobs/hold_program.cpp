// Another process that holds a job or a full dub, as a copy of the program that runs it does: it
// takes the hold of NAME in the film folder DIR, prints "held" (or "refused: " and the sentence),
// and keeps the hold until it is killed. A job record given on a line of its input is saved as
// that copy leaves a job it paused or finished: then the hold is let go and "left" printed.

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "core/jobs/hold.hpp"
#include "core/jobs/job_file.hpp"
#include "core/json/json.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DIR NAME\n", argv[0]);
        return 2;
    }
    auto hold = core::jobs::take_hold(argv[1], argv[2]);
    if (!hold) std::printf("refused: %s\n", hold.error().message().c_str());
    else std::printf("held\n");
    std::fflush(stdout);
    std::string line;
    if (hold && std::getline(std::cin, line)) {
        std::string said = "left";
        auto job = core::json::from_json_bytes<core::jobs::Job>(line);
        if (!job) said = "not a job: " + job.error().text();
        else if (auto saved = core::jobs::save_job(*job); !saved) said = "not saved: " + saved.error().message();
        hold->reset();
        std::printf("%s\n", said.c_str());
        std::fflush(stdout);
    }
    for (;;) ::pause();
}
