// Pause latency: from pause_job to the job's record saved paused with its child process gone, for
// a part that waits on a child that sleeps. Reports the median and the worst of 50 pauses. The
// clock stops at the progress event the runner sends right after saving the paused record (the
// child is reaped before that), so no polling of the file adds to the figure; the file and the
// child are checked afterwards.
//
// The 50 jobs are started together and then paused one after another. Each start holds its job,
// and a hold waits a tenth of a second before it reads its record back, for a copy on another
// computer that may take the job at the same moment: started one by one, the jobs would add those
// waits up to five seconds of a machine left idle before each pause, which then starts cold.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/short_run.hpp"
#include "core/jobs/job_file.hpp"
#include "core/jobs/registry.hpp"
#include "core/process/child.hpp"
#include "tests/support/processes.hpp"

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
    const int count = bench::sized(50, 3);
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, pid_t> children;  // each job's child, once it has said its id
    int paused_events = 0;
    auto emit = [&](std::string_view, const std::string& payload) {
        if (payload.find("\"state\":\"paused\"") == std::string::npos) return;
        {
            std::lock_guard lock(mutex);
            ++paused_events;
        }
        changed.notify_all();
    };
    Running running(emit, [&](const Job&) -> Result<PartWork> {
        return PartWork([&](Job& job, const ControlReceiver& control, const Progress&, std::uint32_t) -> Result<void> {
            process::ChildRun run;
            run.program = "/bin/sh";
            run.args = {"-c", "echo $$; exec sleep 30"};
            run.control = control;
            run.on_stdout_line = [&, id = job.id](std::string_view l) {
                {
                    std::lock_guard lock(mutex);
                    children[id] = std::stoi(std::string(l));
                }
                changed.notify_all();
            };
            auto exit = process::run_child(run);
            if (!exit) return fail(std::move(exit).error());
            return {};
        });
    });
    auto id_of = [](int i) { return "combine-" + std::to_string(i); };
    std::vector<double> ms;
    for (auto _ : state) {
        std::atomic<bool> refused{false};
        std::vector<std::thread> starts;
        for (int i = 0; i < count; ++i)
            starts.emplace_back([&, i] {
                const std::string id = id_of(i);
                auto started =
                    running.start_opened(dir, id, [&] { return open_job(dir, id, records::JobTool::combine, {}, {}, 1); });
                if (!started) refused = true;
            });
        for (auto& start : starts) start.join();
        if (refused) {
            state.SkipWithError("a job did not start");
            return;
        }
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return children.size() == static_cast<std::size_t>(count); });
        }
        for (int i = 0; i < count; ++i) {
            const std::string id = id_of(i);
            auto t0 = clock_type::now();
            (void)running.pause_job(id);
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return paused_events > i; });
            }
            ms.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - t0).count());
            pid_t child;
            {
                std::lock_guard lock(mutex);
                child = children[id];
            }
            // Ended: the starter reaps it a moment later, once the job has let go of it.
            auto saved = read_job(job_path(dir, id));
            if (!saved || saved->state != records::JobStatus::paused || testing_support::process_alive(child)) {
                state.SkipWithError("the job was not saved paused with its child gone");
                return;
            }
        }
        running.wait_idle();
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["worst_ms"] = ms.back();
    fs::remove_all(pattern);
}
BENCHMARK(pause_latency)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
