// Reading a download's output: the step's reader on a stand-in yt-dlp that prints 200,000 mixed
// lines (progress and log lines, half and half) as fast as it can, without "--progress-delta",
// beside the floor: the same output read through the child-process layer and thrown away.
// Reports the ratio to the floor (goal: at most 1.5), the reports sent per second after the first
// (at most 2) and the log's length (at most 200).
//
// Judging a download of a two-hour film (25 pictures a second and AAC sound, half a million
// packets, made by repeating two seconds without encoding them again): the whole judgement (goal:
// a few seconds), and its reading of the packets' times beside the floor, ffprobe's same list
// read through the child-process layer and thrown away (goal: at most 1.2).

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
#include "core/download/judge.hpp"
#include "core/download/step.hpp"
#include "core/helpers/lookup.hpp"
#include "core/media/packet_gaps.hpp"
#include "core/media/probe.hpp"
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
        download::LostPieces lost;
        auto read = download::run_ytdlp_download(job, jobs::ControlReceiver(), [&](const jobs::Job&) { ++events; },
                                                 stage().program, {}, {false, true}, records::DownloadQuality::p1080,
                                                 std::nullopt, lost);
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

const int film_repeats = bench::sized(3600, 60);  // of two seconds: two hours, or two minutes

// A long film in a folder of its own, as yt-dlp leaves one in the job's work folder.
struct LongFilm {
    fs::path root;
    fs::path film;
    std::string error;

    LongFilm() {
        std::string pattern = (fs::temp_directory_path() / "morv-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            error = "no temporary folder";
            return;
        }
        root = pattern;
        film = root / "film.mp4";
        auto ffmpeg = helpers::find_helper("ffmpeg");
        if (!ffmpeg) {
            error = ffmpeg.error().message();
            return;
        }
        const fs::path piece = root / "piece.mp4";
        process::ChildRun make;
        make.program = *ffmpeg;
        make.args = {"-y", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x90:rate=25:duration=2",
                     "-f", "lavfi", "-i", "sine=sample_rate=48000:duration=2", "-c:v", "libx264", "-preset",
                     "ultrafast", "-g", "50", "-pix_fmt", "yuv420p", "-c:a", "aac", piece.string()};
        process::ChildRun repeat = make;
        repeat.args = {"-y", "-nostdin", "-v", "error", "-stream_loop", std::to_string(film_repeats - 1), "-i",
                       piece.string(), "-c", "copy", film.string()};
        for (const process::ChildRun* run : {&make, &repeat}) {
            auto exit = process::run_child(*run);
            if (!exit || !exit->success()) {
                error = "ffmpeg could not make the film: " + (exit ? exit->stderr_bytes : exit.error().message());
                return;
            }
        }
    }
    ~LongFilm() {
        std::error_code ec;
        if (!root.empty()) fs::remove_all(root, ec);
    }
};

// ffprobe's list of the film's packets, read through the child-process layer and dropped.
double packet_floor_seconds(const fs::path& film) {
    auto ffprobe = helpers::find_helper("ffprobe");
    if (!ffprobe) return -1;
    process::ChildRun run;
    run.program = *ffprobe;
    run.args = {"-v", "error", "-show_entries", "packet=stream_index,pts_time,dts_time,duration_time,flags",
                "-of", "csv=p=0", film.string()};
    run.capture_stdout = false;
    run.on_stdout_line = [](std::string_view) {};
    const auto t0 = clock_type::now();
    auto exit = process::run_child(run);
    if (!exit || !exit->success()) return -1;
    return seconds_since(t0);
}

void download_judging_long_film(benchmark::State& state) {
    static const LongFilm made;
    if (!made.error.empty()) return state.SkipWithError(made.error.c_str());
    auto probed = media::probe_media_tracks(made.film);
    if (!probed) return state.SkipWithError(probed.error().message().c_str());
    const double film_s = probed->facts.duration_s;
    const records::DownloadSettings settings{"https://example.com/film", "Film", film_s,
                                             {records::DownloadQuality::p720, false, false, std::nullopt, true}};
    std::vector<double> judge_s, packets_s, floor_s, ratios;
    for (auto _ : state) {
        const double floor = packet_floor_seconds(made.film);
        if (floor < 0) return state.SkipWithError("ffprobe could not list the packets");
        auto t0 = clock_type::now();
        auto packets = media::read_file_packets(made.film, probed->picture.stream, probed->sound.stream,
                                                jobs::ControlReceiver());
        const double read = seconds_since(t0);
        if (!packets) return state.SkipWithError(packets.error().message().c_str());
        if (!packets->picture || !packets->sound) return state.SkipWithError("no packets read");
        t0 = clock_type::now();
        auto verdict =
            download::judge_download(made.root, "film.mp4", "film", settings, {}, jobs::ControlReceiver());
        const double judged = seconds_since(t0);
        if (!verdict) return state.SkipWithError(verdict.error().message().c_str());
        if (verdict->refusal) return state.SkipWithError(verdict->refusal->message().c_str());
        judge_s.push_back(judged);
        packets_s.push_back(read);
        floor_s.push_back(floor);
        ratios.push_back(read / floor);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["film_minutes"] = film_s / 60;
    state.counters["judge_s"] = median(judge_s);
    state.counters["packets_s"] = median(packets_s);
    state.counters["floor_s"] = median(floor_s);
    state.counters["ratio"] = median(ratios);
}
BENCHMARK(download_judging_long_film)->Iterations(bench::sized(3, 1))->Unit(benchmark::kMillisecond);

}  // namespace
