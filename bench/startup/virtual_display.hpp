#pragma once
// The display the window benchmarks draw on: the one the run was given, or else a virtual one
// (Xvfb) started once for the whole benchmark program and stopped when it ends.

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace bench {

class VirtualDisplay {
public:
    ~VirtualDisplay() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    /// True when DISPLAY names a display, starting Xvfb for it when the run had none.
    bool ensure() {
        if (std::getenv("DISPLAY") || pid_ > 0) return true;
        int fds[2];
        if (::pipe(fds) != 0) return false;
        std::string fd_arg = std::to_string(fds[1]);
        // -noreset: a program started just as the previous one left would otherwise meet the
        // server in its reset, which drops new connections.
        const char* argv[] = {"Xvfb",      "-displayfd", fd_arg.c_str(), "-screen",  "0", "1920x1080x24",
                              "-nolisten", "tcp",        "-noreset",     nullptr};
        if (::posix_spawnp(&pid_, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            pid_ = -1;
            return false;
        }
        ::close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (number.empty()) return false;
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
        return true;
    }

private:
    pid_t pid_ = -1;
};

/// The one display of the benchmark program.
inline VirtualDisplay& display() {
    static VirtualDisplay shared;
    return shared;
}

}  // namespace bench
