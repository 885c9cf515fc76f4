// Reading a download's output: the step's reader on a stand-in yt-dlp that prints 200,000 mixed
// lines (progress and log lines, half and half) as fast as it can, without "--progress-delta",
// beside the floor: the same output read through the child-process layer and thrown away.
// Reports the ratio to the floor (goal: at most 1.5), the reports sent per second after the first
// (at most 2) and the log's length (at most 200).

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/short_run.hpp"
#include "core/download/step.hpp"
#include "core/process/child.hpp"

namespace {

using namespace core;
namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

const int line_count = bench::sized(200'000, 2'000);

struct Stage {
    fs::path root;
    fs::path program;
    bool ok = false;

    Stage() {
        std::string pattern = (fs::temp_directory_path() / "morv-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return;
        root = pattern;
        const fs::path lines = root / "lines.txt";
        std::ofstream out(lines, std::ios::binary);
        for (int i = 0; i < line_count; ++i) {
            if (i % 2 == 0)
                out << "MORV " << i * 1000 << " 200000000 NA 1048576.5 " << (line_count - i) / 100
                    << " avc1.640028 none\n";
            else
                out << "[download] fragment " << i << " of the video written to the work folder\n";
        }
        out.close();
        program = root / "yt-dlp";
        std::ofstream script(program, std::ios::binary);
        script << "#!/bin/sh\nexec cat '" << lines.string() << "'\n";
        script.close();
        ::chmod(program.c_str(), 0755);
        ok = true;
    }
    ~Stage() {
        std::error_code ec;
        if (!root.empty()) fs::remove_all(root, ec);
    }
};

Stage& stage() {
    static Stage s;
    return s;
}

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// The floor: the same bytes through the child-process layer, every line handed over and dropped.
double floor_seconds() {
    process::ChildRun run;
    run.program = stage().program;
    run.capture_stdout = false;
    run.on_stdout_line = [](std::string_view) {};
    const auto t0 = clock_type::now();
    auto exit = process::run_child(run);
    benchmark::DoNotOptimize(exit);
    return seconds_since(t0);
}

void download_output_reading(benchmark::State& state) {
    if (!stage().ok) {
        state.SkipWithError("no temporary folder");
        return;
    }
    // Each round reads the floor and then the step; the machine may be shared, so the medians of
    // the rounds are reported.
    std::vector<double> step_ms, floor_ms, ratios, rates, reports;
    std::size_t log_length = 0;
    for (auto _ : state) {
        const double floor = floor_seconds();

        jobs::Job job;
        job.id = "download-bench";
        std::size_t events = 0;
        const auto t0 = clock_type::now();
        auto read = download::run_ytdlp_download(job, jobs::ControlReceiver(), [&](const jobs::Job&) { ++events; },
                                                 stage().program, {}, {false, true}, records::DownloadQuality::p1080,
                                                 std::nullopt);
        const double seconds = seconds_since(t0);
        if (!read) {
            state.SkipWithError(read.error().message().c_str());
            return;
        }
        step_ms.push_back(seconds * 1000);
        floor_ms.push_back(floor * 1000);
        ratios.push_back(seconds / floor);
        rates.push_back(static_cast<double>(events - 1) / seconds);
        reports.push_back(static_cast<double>(events));
        log_length = job.log.size();
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["step_ms"] = median(step_ms);
    state.counters["floor_ms"] = median(floor_ms);
    state.counters["ratio"] = median(ratios);
    state.counters["reports_per_run"] = median(reports);
    state.counters["events_per_s_after_first"] = median(rates);
    state.counters["log_lines"] = static_cast<double>(log_length);
}
BENCHMARK(download_output_reading)->Iterations(bench::sized(11, 1))->Unit(benchmark::kMillisecond);

}  // namespace
