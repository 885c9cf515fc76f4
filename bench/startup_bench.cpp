// Start-up: time from starting the process to the page's first paint, for the application and,
// side by side, for a bare WebKitGTK window loading a static page (the floor). The goal is a
// ratio under 1.2. Without a display, a virtual one (Xvfb) is started for the run.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/short_run.hpp"
#include "bench/startup/virtual_display.hpp"

extern char** environ;

namespace {

// Starts a program and gives the milliseconds until it writes "first-paint"; negative on failure.
double time_to_first_paint(const char* program, const std::vector<std::string>& extra_env) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(program), nullptr};
    auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return -1;
    }
    std::string seen;
    double ms = -1;
    char buf[256];
    while (ms < 0) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0) break;
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<std::size_t>(n));
        if (seen.find("first-paint") != std::string::npos)
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    ::close(out[0]);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return ms;
}

void BM_StartupToFirstPaint(benchmark::State& state) {
    if (!bench::display().ensure()) {
        state.SkipWithError("no display, and Xvfb could not be started");
        return;
    }
    std::filesystem::path config = std::filesystem::temp_directory_path() / "morv-startup-bench";
    std::vector<std::string> app_env = {"MORV_AUTOMATION=1", "MORV_AUTOMATION_FIRST_PAINT=1",
                                        "XDG_CONFIG_HOME=" + config.string()};
    // One run of each first, so the disk caches and WebKit's own caches are warm for both.
    if (!bench::short_run()) {
        time_to_first_paint(MORV_BARE_WINDOW_EXE, {});
        time_to_first_paint(MORV_APP_EXE, app_env);
    }
    double bare_total = 0, app_total = 0;
    for (auto _ : state) {
        double bare = time_to_first_paint(MORV_BARE_WINDOW_EXE, {});
        double app = time_to_first_paint(MORV_APP_EXE, app_env);
        if (bare < 0 || app < 0) {
            state.SkipWithError("a window did not report its first paint within 30 s");
            return;
        }
        bare_total += bare;
        app_total += app;
        state.SetIterationTime(app / 1000.0);
    }
    double n = static_cast<double>(state.iterations());
    state.counters["app_ms"] = app_total / n;
    state.counters["bare_ms"] = bare_total / n;
    state.counters["ratio"] = app_total / bare_total;
}
BENCHMARK(BM_StartupToFirstPaint)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::sized(10, 1));

}  // namespace
