// One start of a small program (/bin/true, started and waited for) three ways: with fork and exec,
// as the child layer once started its helpers; with clone sharing the memory until the exec
// (vfork semantics), as posix_spawn does; and through the child layer itself (run_child, its
// pipes and its starter included). A fork copies the page tables of all the program holds, so each
// runs with the benchmark holding the argument's MB of memory it has written (a WebKit window
// holds a few hundred MB).

#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <vector>

#include "core/process/child.hpp"

extern char** environ;

namespace {

char true_program[] = "/bin/true";
char* true_argv[] = {true_program, nullptr};

// Memory the program holds and has written, as a large program's heap is.
std::vector<char> held_memory(const benchmark::State& state) {
    return std::vector<char>(static_cast<std::size_t>(state.range(0)) << 20, 1);
}

void wait_for(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// What the child does before the exec, the same both ways: a group of its own, the parent-death
// signal and the parent check.
int become_true(void* parent) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != *static_cast<pid_t*>(parent)) ::_exit(127);
    ::execve(true_program, true_argv, environ);
    ::_exit(127);
}

void child_start_fork(benchmark::State& state) {
    auto held = held_memory(state);
    pid_t parent = ::getpid();
    for (auto _ : state) {
        const pid_t pid = ::fork();
        if (pid == 0) become_true(&parent);
        if (pid < 0) return state.SkipWithError("fork failed");
        wait_for(pid);
    }
    benchmark::DoNotOptimize(held.data());
}
BENCHMARK(child_start_fork)->Arg(0)->Arg(256)->Unit(benchmark::kMicrosecond)->UseRealTime();

void child_start_clone_vfork(benchmark::State& state) {
    auto held = held_memory(state);
    pid_t parent = ::getpid();
    constexpr std::size_t stack_size = 256 * 1024;
    for (auto _ : state) {
        void* stack = ::mmap(nullptr, stack_size, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
        const pid_t pid =
            ::clone(become_true, static_cast<char*>(stack) + stack_size, CLONE_VM | CLONE_VFORK | SIGCHLD, &parent);
        ::munmap(stack, stack_size);
        if (pid < 0) return state.SkipWithError("clone failed");
        wait_for(pid);
    }
    benchmark::DoNotOptimize(held.data());
}
BENCHMARK(child_start_clone_vfork)->Arg(0)->Arg(256)->Unit(benchmark::kMicrosecond)->UseRealTime();

void child_start_run_child(benchmark::State& state) {
    auto held = held_memory(state);
    core::process::ChildRun run;
    run.program = true_program;
    for (auto _ : state) {
        auto exit = core::process::run_child(run);
        if (!exit || !exit->success()) return state.SkipWithError("the child layer could not run /bin/true");
    }
    benchmark::DoNotOptimize(held.data());
}
BENCHMARK(child_start_run_child)->Arg(0)->Arg(256)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
