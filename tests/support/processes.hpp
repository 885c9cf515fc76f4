#pragma once
// Whether a process a test started is still there.

#include <errno.h>
#include <signal.h>
#include <sys/types.h>

#include <fstream>
#include <string>

namespace testing_support {

/// True while the process exists at all, a zombie not yet reaped included.
inline bool process_exists(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH); }

/// True while the process runs: a killed one may linger as a zombie (or be dead but not yet gone)
/// until something reaps it, and that counts as gone.
inline bool process_alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all;
    if (!std::getline(stat, all)) return false;
    auto close = all.rfind(')');
    return close != std::string::npos && close + 2 < all.size() && all[close + 2] != 'Z' && all[close + 2] != 'X';
}

}  // namespace testing_support
