// Transcription: extracting the sound of a 20-minute film (part 1 of the step) beside the same
// ffmpeg command run bare, building cues from 40,000 and 400,000 words, and opening and saving a
// transcript of 5,000 lines.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/short_run.hpp"
#include "core/jobs/job_file.hpp"
#include "core/media/probe.hpp"
#include "core/process/child.hpp"
#include "core/transcribe/cues.hpp"
#include "core/transcribe/step.hpp"
#include "core/transcribe/transcript.hpp"

namespace {

using namespace core;
namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

// Returns a new folder of its own for each call. `mkdtemp` overwrites the six X's inside
// `pattern`, so the string it was given is then the folder's name. An empty path means it could
// not be made.
fs::path scratch_folder() {
    std::string pattern = (fs::temp_directory_path() / "morv-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return {};
    return pattern;
}

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// Takes its own copy, since the sort would otherwise reorder the caller's figures. Five rounds
// give the third smallest; an even count gives the upper of the middle two. It needs at least one
// value, as an empty vector has no element to index.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Part 1 against its floor: the step probes the film, runs ffmpeg reading its progress lines, and
// renames the result; the floor is the same ffmpeg command with nobody reading its output.
void extract_sound_20_min(benchmark::State& state) {
    const fs::path root = scratch_folder();
    const fs::path film = root / "Film";
    fs::create_directories(film);
    const fs::path input = film / "film.mp4";
    {
        process::ChildRun make;
        make.program = "/usr/bin/ffmpeg";
        const std::string seconds = std::to_string(bench::sized(1200, 20));
        // A tiny picture at 5 frames a second keeps the video cheap to make and read. The sound is
        // 48 kHz stereo, so an extraction to 16 kHz mono has to resample and mix down.
        make.args = {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=5", "-f", "lavfi", "-i",
                     "sine=frequency=440:sample_rate=48000", "-t", seconds, "-c:v", "mpeg4", "-c:a", "aac",
                     "-ac", "2", input.string()};
        auto made = process::run_child(make);
        if (!made || !made->success()) {
            state.SkipWithError("ffmpeg could not make the film");
            return;
        }
    }
    transcribe::StepSettings step;
    step.settings.engine = records::FixtureEngine{"unused"};
    step.settings.rules = {42, 7000};
    step.settings.out = records::OutStem{film / "film"};
    step.input = input;
    records::Job job;
    job.id = "transcribe-bench";
    job.dir = film;
    const fs::path work = jobs::job_work_dir(film, job.id);

    process::ChildRun bare;
    bare.program = "/usr/bin/ffmpeg";
    // `-vn -sn -dn` leave only the sound. `-f wav` is needed because ffmpeg can't tell the format
    // from a name ending in `.part`, and `-y` lets each round overwrite the last one's output.
    bare.args = {"-y", "-nostdin", "-v", "error", "-i", input.string(), "-vn", "-sn", "-dn", "-ac", "1", "-ar", "16000",
                 "-c:a", "pcm_s16le", "-f", "wav", "-progress", "pipe:1", "-nostats",
                 (root / "bare.wav.part").string()};

    std::vector<double> step_s, bare_s, probe_s;
    for (auto _ : state) {
        // Alternated, so that a machine busy with other work weighs on both alike.
        for (int round = 0; round < bench::sized(5, 1); ++round) {
            auto t0 = clock_type::now();
            auto floor = process::run_child(bare);
            bare_s.push_back(seconds_since(t0));
            t0 = clock_type::now();
            // Parts count from zero here, so 0 is the extraction.
            auto part = transcribe::run_transcribe_step(0, step, job, {}, [](const records::Job&) {});
            step_s.push_back(seconds_since(t0));
            // What the step does before ffmpeg: its share of the difference.
            t0 = clock_type::now();
            // A separate probe, timed outside `step_s`, so it explains the ratio without adding to
            // it.
            auto probed = media::probe_media(input);
            probe_s.push_back(seconds_since(t0));
            if (!floor || !floor->success() || !part || !probed) {
                state.SkipWithError("an extraction failed");
                return;
            }
        }
    }
    state.counters["step_s"] = median(step_s);
    state.counters["bare_s"] = median(bare_s);
    state.counters["probe_s"] = median(probe_s);
    state.counters["ratio"] = median(step_s) / median(bare_s);
    std::error_code ec;
    // With `ec`, a failed clean-up is ignored instead of throwing after the figures are in.
    fs::remove_all(root, ec);
}
// One iteration, because the rounds inside it already do the repeating.
BENCHMARK(extract_sound_20_min)->Iterations(1)->Unit(benchmark::kSecond);

// Makes the same words on each run, because the seed is fixed. Adding, dropping or reordering a
// `pick(rng)` call changes all the words after it, and so the figures can't be compared with
// earlier ones.
transcribe::TimedWords generated_words(std::size_t count) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(0, 99);
    const char* marks[] = {"", "", "", "", "", "", ",", ".", "?", "!"};
    const char* labels[] = {"speaker_0", "speaker_1", "speaker_2"};
    transcribe::TimedWords words{{}, "en", true, true};
    words.words.reserve(count);
    double t = 0;
    int speaker = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // A new speaker is drawn for 5 words in 100, and about a third of those draws give the
        // same one again, so a turn lasts some 30 words.
        if (pick(rng) < 5) speaker = pick(rng) % 3;
        // Three words in 100 follow a pause of 1.2 s, the others a gap of 0.02 s.
        t += pick(rng) < 3 ? 1.2 : 0.02;
        // From 0.1 s to 0.496 s. Moving `t` to the word's end below keeps words in order and never
        // overlapping.
        const double length = 0.1 + pick(rng) * 0.004;
        words.words.push_back({" word" + std::to_string(i % 1000) + marks[pick(rng) % 10], labels[speaker],
                               static_cast<float>(pick(rng)) / 99.0f, t, t + length});
        t += length;
    }
    return words;
}

// The time per word of the larger list should stay within 1.3 times that of the smaller.
void cues_from_words_per_word(benchmark::State& state) {
    const auto words = generated_words(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(transcribe::cues_from_words(words, 42, 7000));
    // Counts words, so the two sizes can be compared by their rates: 10 million words a second
    // against 8 million is 1.25 times the time per word, within the goal.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(cues_from_words_per_word)
    ->Arg(bench::sized(40'000, 400))
    ->Arg(bench::sized(400'000, 4'000))
    ->Unit(benchmark::kMillisecond);

// Builds lines from their number alone, with no random draws, so each run saves and opens the same
// content.
records::Transcript transcript_of(std::size_t lines) {
    records::Transcript t;
    for (std::uint32_t n = 1; n <= lines; ++n) {
        records::TranscriptLine line;
        line.cue = {n, n * 2000ull, n * 2000ull + 1800, static_cast<std::uint8_t>(n % 4 + 1),
                    "A line of speech number " + std::to_string(n) + ", said once and checked."};
        if (n % 7 == 0) line.flags = {records::CueFlag::very_short, records::CueFlag::overlap};
        // Runs from 0.5 to 0.99 and repeats every 50 lines.
        line.confidence = 0.5f + static_cast<float>(n % 50) / 100.0f;
        line.checked = n % 3 == 0;
        t.lines.push_back(std::move(line));
    }
    for (int k = 1; k <= 4; ++k) t.speakers.emplace("S" + std::to_string(k), records::Speaker{"Speaker " + std::to_string(k), {}});
    t.rules = {records::CueFlag::low_confidence, records::CueFlag::very_short, records::CueFlag::overlap,
               records::CueFlag::uncertain_speaker};
    return t;
}

// Each should take under a tenth of the review screen's 500 ms save delay.
void save_transcript_5000(benchmark::State& state) {
    const fs::path root = scratch_folder();
    const fs::path cue_file = root / "film.en.srt";
    // Built before the loop, so only saving is timed. Each save after the first meets the file the
    // previous one left.
    const auto t = transcript_of(bench::sized(5000, 200));
    for (auto _ : state)
        if (!transcribe::save_transcript_file(cue_file, t)) state.SkipWithError("the save failed");
    std::error_code ec;
    fs::remove_all(root, ec);
}
BENCHMARK(save_transcript_5000)->Unit(benchmark::kMillisecond);

void open_transcript_5000(benchmark::State& state) {
    const fs::path root = scratch_folder();
    const fs::path cue_file = root / "film.en.srt";
    // One save before the loop, outside the timing, gives every iteration the same file to open.
    if (!transcribe::save_transcript_file(cue_file, transcript_of(bench::sized(5000, 200))))
        state.SkipWithError("the save failed");
    for (auto _ : state) benchmark::DoNotOptimize(transcribe::open_transcript_file(cue_file));
    std::error_code ec;
    fs::remove_all(root, ec);
}
BENCHMARK(open_transcript_5000)->Unit(benchmark::kMillisecond);

}  // namespace
