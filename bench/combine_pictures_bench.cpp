// The Combine screen's moments and levels on generated media, beside the bare ffmpeg runs they
// are made of (the floor): the twelve moment windows of a one-hour film started together (and,
// for comparison, one after another), and the levels of a two-hour track against ffmpeg decoding
// it to samples that are read and dropped, with the cached answer that follows. The counters give
// the means and their ratios (goals: moments at most 1.1 × the floor, levels at most 1.1 × the
// floor, a cached answer at most 1/100 of the first call).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/short_run.hpp"
#include "core/combine/frames.hpp"
#include "core/combine/levels.hpp"
#include "core/helpers/lookup.hpp"
#include "core/process/child.hpp"
#include "core/text/numbers.hpp"

extern char** environ;

namespace {

using namespace core;
namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

fs::path bench_folder() {
    std::string pattern = (fs::temp_directory_path() / "morv-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return {};
    return pattern;
}

bool ffmpeg_quiet(const fs::path& ffmpeg, std::vector<std::string> args) {
    process::ChildRun run;
    run.program = ffmpeg;
    run.args = {"-y", "-nostdin", "-hide_banner", "-v", "error"};
    run.args.insert(run.args.end(), args.begin(), args.end());
    auto exit = process::run_child(run);
    return exit && exit->success();
}

// Starts a program with its standard output to a pipe that is read and dropped by the caller
// (`read_out` true) or to /dev/null; answers its pid and the pipe's read end (or -1).
std::pair<pid_t, int> spawn(const fs::path& program, const std::vector<std::string>& args, bool read_out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipe_fds[2] = {-1, -1};
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (read_out && ::pipe(pipe_fds) == 0) {
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> storage{program.string()};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
    return {pid, pipe_fds[0]};
}

double seconds_since(clock_type::time_point t0) { return std::chrono::duration<double>(clock_type::now() - t0).count(); }

std::vector<std::string> window_args(const combine::MomentWindows& w, std::size_t i, const fs::path& video) {
    return {"-nostdin", "-v", "error", "-ss", text::fixed_decimals(combine::window_seek(w, i), 3), "-i",
            video.string(), "-map", "0:v:0", "-vf", "fps=1/" + text::fixed_decimals(w.interval, 3) + ",scale=160:90",
            "-frames:v", "6", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"};
}

void combine_moments_one_hour(benchmark::State& state) {
    const fs::path root = bench_folder();
    auto ffmpeg = helpers::find_helper("ffmpeg");
    if (root.empty() || !ffmpeg) return state.SkipWithError("no folder or no ffmpeg");
    const fs::path film = root / "film.mp4";
    const int seconds = bench::sized(3600, 60);
    const std::string picture = "testsrc2=size=640x360:rate=10:duration=" + std::to_string(seconds);
    if (!ffmpeg_quiet(*ffmpeg, {"-f", "lavfi", "-i", picture, "-c:v", "libx264", "-preset", "ultrafast", "-g",
                                "10", "-pix_fmt", "yuv420p", film.string()}))
        return state.SkipWithError("the film could not be made");
    const combine::MomentWindows windows = combine::moment_windows(seconds, 12);

    double ours = 0, together = 0, in_turn = 0;
    for (auto _ : state) {
        auto t0 = clock_type::now();
        auto moments = combine::combine_best_moments(film, 12);
        ours += seconds_since(t0);
        if (!moments) return state.SkipWithError("no moments");

        t0 = clock_type::now();
        std::vector<pid_t> pids;
        for (std::size_t i = 0; i < 12; ++i) pids.push_back(spawn(*ffmpeg, window_args(windows, i, film), false).first);
        for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
        together += seconds_since(t0);

        t0 = clock_type::now();
        for (std::size_t i = 0; i < 12; ++i) ::waitpid(spawn(*ffmpeg, window_args(windows, i, film), false).first, nullptr, 0);
        in_turn += seconds_since(t0);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["moments_s"] = ours / n;
    state.counters["floor_together_s"] = together / n;
    state.counters["one_after_another_s"] = in_turn / n;
    state.counters["ratio"] = ours / together;
    fs::remove_all(root);
}
BENCHMARK(combine_moments_one_hour)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::sized(3, 1))
    ->UseRealTime();

void combine_levels_two_hours(benchmark::State& state) {
    const fs::path root = bench_folder();
    auto ffmpeg = helpers::find_helper("ffmpeg");
    if (root.empty() || !ffmpeg) return state.SkipWithError("no folder or no ffmpeg");
    const fs::path track = root / "track.m4a";
    const int seconds = bench::sized(7200, 60);
    const std::string sound = "sine=f=300:sample_rate=48000:duration=" + std::to_string(seconds);
    if (!ffmpeg_quiet(*ffmpeg,
                      {"-f", "lavfi", "-i", sound, "-ac", "1", "-c:a", "aac", "-b:a", "64k", track.string()}))
        return state.SkipWithError("the track could not be made");
    const std::vector<std::string> decode = {"-nostdin", "-v", "error", "-i", track.string(), "-map", "0:a:0",
                                             "-ac", "1", "-ar", "8000", "-f", "s16le", "-"};

    double first = 0, cached = 0, floor = 0;
    for (auto _ : state) {
        fs::remove_all(root / ".work");
        auto t0 = clock_type::now();
        auto levels = combine::combine_levels_measure(track);
        first += seconds_since(t0);
        // A level every 100 ms, less a step or two at the end of the stream.
        if (!levels || levels->db.size() < static_cast<std::size_t>(seconds) * 10 - 10)
            return state.SkipWithError("no levels");

        t0 = clock_type::now();
        auto again = combine::combine_levels_measure(track);
        cached += seconds_since(t0);
        if (!again) return state.SkipWithError("no cached levels");

        t0 = clock_type::now();
        auto [pid, out] = spawn(*ffmpeg, decode, true);
        char buf[65536];
        while (::read(out, buf, sizeof buf) > 0) {
        }
        ::close(out);
        ::waitpid(pid, nullptr, 0);
        floor += seconds_since(t0);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["levels_s"] = first / n;
    state.counters["floor_s"] = floor / n;
    state.counters["cached_s"] = cached / n;
    state.counters["ratio"] = first / floor;
    state.counters["cached_fraction"] = cached / first;
    fs::remove_all(root);
}
BENCHMARK(combine_levels_two_hours)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::sized(3, 1))
    ->UseRealTime();

}  // namespace
