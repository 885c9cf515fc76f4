#pragma once
// Whether a process a test started is still there.

#include <errno.h>
#include <signal.h>
#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/wait.hpp"

namespace testing_support {

/// True while the process exists at all, a zombie not yet reaped included.
inline bool process_exists(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH); }

/// Waits until the process has gone altogether, reaped by its parent; false if it never goes. The
/// starter reaps a helper once the program has let go of it, a moment after the helper has ended.
inline bool comes_to_be_reaped(pid_t pid) { return wait_until([&] { return !process_exists(pid); }); }

/// A process's state letter and its parent's id, from /proc/<pid>/stat; none once it is gone.
struct ProcessStat {
    char state = '?';
    pid_t parent = 0;
};
inline std::optional<ProcessStat> process_stat(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all;
    if (!std::getline(stat, all)) return std::nullopt;
    // "pid (name) state ppid …": the name may hold blanks and brackets of its own.
    auto close = all.rfind(')');
    if (close == std::string::npos || close + 4 > all.size()) return std::nullopt;
    return ProcessStat{all[close + 2], static_cast<pid_t>(std::atoi(all.c_str() + close + 4))};
}

/// True while the process runs: a killed one may linger as a zombie (or be dead but not yet gone)
/// until something reaps it, and that counts as gone.
inline bool process_alive(pid_t pid) {
    auto stat = process_stat(pid);
    return stat && stat->state != 'Z' && stat->state != 'X';
}

/// The first lines of a stand-in's script: it starts a child of its own, in its group, and writes
/// its own process id and the child's to `ids`.
inline std::string starts_a_child(const std::filesystem::path& ids) {
    return "sleep 300 >/dev/null 2>&1 & echo $$ $! > '" + ids.string() + "'\n";
}

/// Tells what is left of a stand-in begun with `starts_a_child` once its run has ended: nothing
/// when it was killed and reaped and its child has gone too, else which of them is still there.
inline std::string left_of(const std::filesystem::path& ids) {
    pid_t helper = 0, its_child = 0;
    std::ifstream(ids) >> helper >> its_child;
    if (its_child <= 0) return "no ids in " + ids.string();
    if (!comes_to_be_reaped(helper)) return "the stand-in " + std::to_string(helper);
    if (!wait_until([&] { return !process_alive(its_child); })) return "its child " + std::to_string(its_child);
    return "";
}

}  // namespace testing_support
