// The render part of a combine job on a generated 10-minute film (picture copied, music, the
// Khmer cues as a track), beside the same ffmpeg command line run directly with its output thrown
// away: the floor. Each round runs both, one after the other, and the counters give the mean of
// each, their ratio (the goal is at most 1.05), and the overrun check's own ffmpeg run, which the
// part adds after the render.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/short_run.hpp"
#include "core/combine/ffmpeg_run.hpp"
#include "core/combine/job.hpp"
#include "core/combine/step.hpp"
#include "core/helpers/lookup.hpp"
#include "core/jobs/job_file.hpp"
#include "core/process/child.hpp"
#include "core/records/srt.hpp"

// Generates a film, voice and music with ffmpeg, opens and prepares a combine job on them, and
// runs its step 0 once. Step 1 is then run once through a shell script standing in for ffmpeg,
// which writes down the render's arguments, so the floor can replay the same command. Only after
// that does the timed loop alternate step 1, the replayed render and a silence scan of the voice,
// adding each one's wall time to its own sum. The order matters, since the loop needs step 0 done
// and the arguments captured.
extern char** environ;

namespace {

using namespace core;
namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

// The three media files and the cue count all derive from this length, so they end together.
const std::uint32_t film_seconds = bench::sized(600u, 10u);

bool ffmpeg_quiet(const fs::path& ffmpeg, std::vector<std::string> args) {
    process::ChildRun run;
    run.program = ffmpeg;
    // The caller's arguments go after these, because its list ends with the output file.
    run.args = {"-y", "-nostdin", "-hide_banner", "-v", "error"};
    run.args.insert(run.args.end(), args.begin(), args.end());
    auto exit = process::run_child(run);
    // False both when the child could not be run and when it ran but ended in failure.
    return exit && exit->success();
}

// Runs a program with its output thrown away, as a shell would with both streams to /dev/null.
double run_direct_s(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The folder changes in the child alone, so relative paths in the arguments resolve there and
    // the benchmark's own folder stays put.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // The argument pointers below point into these strings, so the list must be complete before
    // the first is taken and must outlive the spawn.
    std::vector<std::string> storage{program.string()};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto t0 = clock_type::now();
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) return -1;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The time covers starting the process as well as its run; the exit status is not part of the
    // answer.
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

std::vector<std::string> read_args(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> args;
    // Splitting on NUL keeps spaces, line breaks and empty arguments intact: "a", NUL, NUL, "b",
    // NUL gives "a", "" and "b". A missing file gives an empty list, which the caller takes as a
    // failed capture.
    for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
    return args;
}

void combine_render_part(benchmark::State& state) {
    std::string pattern = (fs::temp_directory_path() / "morv-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return state.SkipWithError("no temporary folder");
    const fs::path root = pattern;
    const fs::path film = root / "Film";
    fs::create_directories(film);
    auto ffmpeg = helpers::find_helper("ffmpeg");
    if (!ffmpeg) return state.SkipWithError("no ffmpeg");

    const std::string d = std::to_string(film_seconds);
    // The voice sounds for 1.5 s of every 2 s, giving the silence scan gaps to find. The single
    // quotes inside its expression keep ffmpeg's filter parser from splitting at the commas.
    if (!ffmpeg_quiet(
            *ffmpeg, {"-f", "lavfi", "-i", "testsrc=size=640x360:rate=25:duration=" + d, "-f", "lavfi", "-i",
                      "sine=f=220:sample_rate=48000:duration=" + d, "-c:v", "libx264", "-preset", "ultrafast",
                      "-pix_fmt", "yuv420p", "-c:a", "aac", (film / "Film.mp4").string()}) ||
        !ffmpeg_quiet(*ffmpeg, {"-f", "lavfi", "-i",
                                "aevalsrc='if(lt(mod(t,2),1.5),0.5*sin(2*PI*300*t),0)':s=48000:d=" + d, "-ac",
                                "1", "-c:a", "pcm_s16le", (film / "Film.km.wav").string()}) ||
        !ffmpeg_quiet(*ffmpeg, {"-f", "lavfi", "-i", "sine=f=500:sample_rate=44100:duration=" + d, "-ac", "2",
                                (film / "Film.music.wav").string()}))
        return state.SkipWithError("the film could not be made");
    std::vector<records::Cue> cues;
    // One cue every 2 s: 600 s gives 300 cues, and i = 2 gives number 3 from 4000 to 5400 ms,
    // inside the voice's sounding stretch.
    for (std::uint32_t i = 0; i < film_seconds / 2; ++i)
        cues.push_back({i + 1, i * 2000ull, i * 2000ull + 1400, static_cast<std::uint8_t>(1 + i % 3), "ជួរទី"});
    // The unnamed stream closes at the end of this statement, so the cues are on disk before the
    // job is opened.
    std::ofstream(film / "Film.km.srt") << records::srt_write(cues);

    records::CombineSettings s;
    s.video = film / "Film.mp4";
    s.voice = film / "Film.km.wav";
    s.music = film / "Film.music.wav";
    s.mix.voice = {0, false};
    s.mix.music = {-6, false};
    s.mix.original = {-18, true};
    s.mix.duck = true;
    s.lufs = -16;
    s.subs = records::TrackSubs{film / "Film.km.srt"};
    s.out = film / "Film.km.mp4";
    auto job = combine::combine_open_job(s);
    if (!job) return state.SkipWithError("the job could not be opened");
    auto prepared = combine::combine_prepare(*job);
    if (!prepared) return state.SkipWithError("the job could not be prepared");
    const fs::path work = jobs::job_work_dir(job->dir, job->id);
    jobs::ControlReceiver control;
    jobs::Progress progress = [](const records::Job&) {};
    jobs::StepContext ctx{*job, control, progress};
    if (!combine::combine_step(ctx, *prepared, 0)) return state.SkipWithError("pass 1 failed");

    // One round through an ffmpeg that notes its arguments, to take the render's command line.
    const fs::path bin = root / "bin";
    fs::create_directories(bin);
    {
        // The inner block closes the script before it is run; left open, it could be incomplete or
        // refused as busy.
        std::ofstream wrapper(bin / "ffmpeg");
        // Only a call that mentions export.part.mp4 is noted, so others cannot overwrite the
        // capture. "$@" leaves out the program's name, which run_direct_s puts back.
        wrapper << "#!/bin/sh\ncase \"$*\" in *export.part.mp4*) printf '%s\\0' \"$@\" > '"
                << (root / "render.args").string() << "';; esac\nexec '" << ffmpeg->string() << "' \"$@\"\n";
    }
    fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
    ::setenv("MORV_BIN_DIR", bin.c_str(), 1);
    // The variable is set around this one step, keeping the script out of the timed rounds.
    bool captured = combine::combine_step(ctx, *prepared, 1).ok();
    ::unsetenv("MORV_BIN_DIR");
    const std::vector<std::string> render_args = read_args(root / "render.args");
    if (!captured || render_args.empty()) return state.SkipWithError("the render failed");
    // The info level is needed because silencedetect reports its findings there; the null output
    // discards the decoded sound.
    const std::vector<std::string> check_args = {"-nostdin", "-hide_banner",
                                                 "-v",       "info",
                                                 "-i",       s.voice.string(),
                                                 "-map",     "0:a:0",
                                                 "-af",      "silencedetect=n=-40dB:d=0.1",
                                                 "-f",       "null",
                                                 "-"};

    (void)combine::loudnorm_support(*ffmpeg);  // asked once per ffmpeg, before the clock runs
    double ours = 0, floor = 0, check = 0;
    for (auto _ : state) {
        // Each run starts with no output file: the one the floor leaves would otherwise be
        // truncated, freeing its blocks, inside the part's time alone.
        fs::remove(s.out);
        // Leftovers of the previous round, or of the capturing run, go too; removing a file that
        // is absent is no error.
        fs::remove(work / "report.json");
        fs::remove(work / "export.part.mp4");
        const auto t0 = clock_type::now();
        if (!combine::combine_step(ctx, *prepared, 1)) return state.SkipWithError("the render failed");
        ours += std::chrono::duration<double>(clock_type::now() - t0).count();
        // The replayed render writes this same file, so it also starts without one.
        fs::remove(work / "export.part.mp4");
        floor += run_direct_s(*ffmpeg, render_args, work);
        check += run_direct_s(*ffmpeg, check_args, work);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["part_s"] = ours / n;
    state.counters["floor_s"] = floor / n;
    // Both sums cover the same rounds, so their ratio is that of the means: 31.5 s over 30 s in
    // three rounds is 10.5 over 10, or 1.05.
    state.counters["ratio"] = ours / floor;
    state.counters["overrun_check_s"] = check / n;
    fs::remove_all(root);
}
// The library's own time spans the whole loop body, floor and scan included, so the counters carry
// the result.
BENCHMARK(combine_render_part)->Iterations(bench::sized(3, 1))->Unit(benchmark::kSecond);

}  // namespace
