// Pause latency: from pause_job to the job's record saved paused with its child process gone, for
// a part that waits on a child that sleeps. Reports the median and the worst of 50 pauses. The
// clock stops at the progress event the runner sends right after saving the paused record (the
// child is reaped before that), so no polling of the file adds to the figure; the file and the
// child are checked afterwards.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/short_run.hpp"
#include "core/jobs/job_file.hpp"
#include "core/jobs/registry.hpp"
#include "core/process/child.hpp"

namespace {

using namespace core;
using namespace core::jobs;
namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

void pause_latency(benchmark::State& state) {
    std::string pattern = (fs::temp_directory_path() / "morv-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    // The film's folder is there before its jobs, as the film is made first: a job never makes it.
    fs::path dir = fs::path(pattern) / "Film";
    fs::create_directories(dir);
    std::atomic<pid_t> child{0};
    std::mutex mutex;
    std::condition_variable changed;
    bool paused_event = false;
    auto emit = [&](std::string_view, const std::string& payload) {
        if (payload.find("\"state\":\"paused\"") == std::string::npos) return;
        {
            std::lock_guard lock(mutex);
            paused_event = true;
        }
        changed.notify_all();
    };
    Running running(emit, [&](const Job&) -> Result<PartWork> {
        return PartWork([&](Job&, const ControlReceiver& control, const Progress&, std::uint32_t) -> Result<void> {
            process::ChildRun run;
            run.program = "/bin/sh";
            run.args = {"-c", "echo $$; exec sleep 30"};
            run.control = control;
            run.on_stdout_line = [&](std::string_view l) { child = std::stoi(std::string(l)); };
            auto exit = process::run_child(run);
            if (!exit) return fail(std::move(exit).error());
            return {};
        });
    });
    std::vector<double> ms;
    for (auto _ : state) {
        for (int i = 0; i < bench::sized(50, 3); ++i) {
            child = 0;
            {
                std::lock_guard lock(mutex);
                paused_event = false;
            }
            std::string id = "combine-" + std::to_string(i);
            auto started = running.start_opened(dir, id, [&] { return open_job(dir, id, records::JobTool::combine, {}, {}, 1); });
            if (!started) {
                state.SkipWithError("the job did not start");
                return;
            }
            while (!child) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            auto t0 = clock_type::now();
            (void)running.pause_job(id);
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return paused_event; });
            }
            ms.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - t0).count());
            auto saved = read_job(job_path(dir, id));
            if (!saved || saved->state != records::JobStatus::paused || ::kill(child, 0) == 0) {
                state.SkipWithError("the job was not saved paused with its child gone");
                return;
            }
            running.wait_idle();
        }
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["worst_ms"] = ms.back();
    fs::remove_all(pattern);
}
BENCHMARK(pause_latency)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
