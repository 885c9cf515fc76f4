#pragma once
// Seeing from a test that one of its threads waits: asleep in the kernel on a lock, a condition
// or a join, which is where a thread that cannot go on stays until it is let go.

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace testing_support {

/// The calling thread's id in the kernel, which names it under /proc/self/task.
inline pid_t kernel_thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

/// True while the thread of this process with that id sleeps in a futex wait: the kernel's side
/// of a mutex, a condition variable or a join. A thread that runs, or has ended, is not waiting.
inline bool waits_in_kernel_lock(pid_t thread) {
    if (thread <= 0) return false;
    // The file holds the number of the call the thread is blocked in, or "running".
    std::ifstream call("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    return call >> number && number == SYS_futex;
}

}  // namespace testing_support
