// The full dub of a 10-minute film made with ffmpeg, by the test engines without delay: the wall
// time of the whole dub beside the summed wall time of the ffmpeg and ffprobe runs it made (the
// overhead the dub adds, goal under 10%). Then one warm decision of the next step on a film whose
// media file is 2 GiB: the bytes it reads, by this process's I/O counters (goal under 1 MiB).

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/app.hpp"
#include "app/headless_host.hpp"
#include "bench/short_run.hpp"
#include "bench/written_long_ago.hpp"
#include "core/chain/plan.hpp"
#include "core/library/film.hpp"
#include "core/library/read_inputs.hpp"
#include "core/media/probe.hpp"
#include "core/process/child.hpp"
#include "core/records/chain.hpp"
#include "core/records/srt.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core;
using clock_type = std::chrono::steady_clock;

// Atomic because the dub runs apart from the benchmark's thread, which zeroes the sum before each
// dub and reads it afterwards.
std::atomic<std::int64_t> helper_ns{0};

void count_helper(const fs::path&, std::chrono::nanoseconds wall) { helper_ns += wall.count(); }

// Takes "rchar", which counts the bytes that read calls returned even when the page cache served
// them, so reading the media again would show although it is warm. The few bytes of reading the
// counter itself fall into the next difference. Returns 0 when the file or the key is not there.
std::uint64_t bytes_read() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// mkdtemp replaces the X's inside `pattern` itself, so the string names the new folder afterwards.
// An empty path means failure, and both benchmarks test for it.
fs::path temp_folder() {
    std::string pattern = (fs::temp_directory_path() / "morv-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return {};
    return pattern;
}

// A scribe reply of one short line every ten seconds over the whole film, two speakers in turn.
std::string scribe_reply(int seconds) {
    std::string words;
    // The bound keeps each line's end inside the film. For 30 seconds t is 0, 10 and 20, giving
    // lines at 0-2, 10-12 and 20-22 by speakers 0, 1 and 0.
    for (int t = 0; t + 2 < seconds; t += 10) {
        if (!words.empty()) words += ",";
        words += R"({"text":"Line )" + std::to_string(t) + R"(.","type":"word","start":)" + std::to_string(t) +
                 R"(,"end":)" + std::to_string(t + 2) + R"(,"speaker_id":"speaker_)" + std::to_string((t / 10) % 2) +
                 R"(","logprob":0})";
    }
    return R"({"language_code":"eng","words":[)" + words + "]}";
}

// Maps line numbers, counted from 1, to one fixed Khmer text. It gives one entry more than
// `scribe_reply` gives lines: for 30 seconds, entries 1 to 4 for three lines.
std::string replay(int seconds) {
    std::string lines;
    for (int n = 1; n <= seconds / 10 + 1; ++n) {
        if (!lines.empty()) lines += ",";
        lines += "\"" + std::to_string(n) + "\":\"សួស្តី\"";
    }
    return "{" + lines + "}";
}

void chain_full_dub(benchmark::State& state) {
    const int seconds = bench::sized(600, 30);
    const fs::path root = temp_folder();
    if (root.empty()) return state.SkipWithError("no temporary folder");
    const fs::path media = root / "film.mp4";
    const std::string d = std::to_string(seconds);
    const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc=size=160x90:rate=10:duration=" + d +
                             " -f lavfi -i sine=f=220:sample_rate=48000:duration=" + d +
                             " -c:a aac -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" + media.string() +
                             "'";
    if (std::system(make.c_str()) != 0) return state.SkipWithError("the film could not be made");
    // The fixtures and the variables naming them must stand before the loop builds an application.
    // The two home variables point below the temporary root, so files placed by them go away with
    // it.
    write_text(root / "stt.json", scribe_reply(seconds));
    write_text(root / "replay.json", replay(seconds));
    ::setenv("MORV_TRANSCRIBE_FIXTURE", (root / "stt.json").c_str(), 1);
    ::setenv("MORV_TRANSLATE_FIXTURE", (root / "replay.json").c_str(), 1);
    ::setenv("MORV_VOICE_FIXTURE", "1", 1);
    ::unsetenv("MORV_FIXTURE_DELAY_MS");
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);

    double wall = 0, helpers = 0;
    int round = 0;
    for (auto _ : state) {
        // A folder of its own for each round, so that no dub finds the outputs of an earlier one
        // and skips work.
        const fs::path dir = root / ("Film " + std::to_string(round++));
        fs::create_directories(dir);
        fs::copy_file(media, dir / "Film.mp4");
        records::Film film{dir, {}};
        film.manifest.title = "Film";
        film.manifest.stem = "Film";
        film.manifest.source = "Film.mp4";
        // Probed before the observer is set, so a helper run made here is not added to the dub's
        // helper time.
        auto facts = media::probe_media(dir / "Film.mp4");
        if (!facts) return state.SkipWithError("the film could not be probed");
        film.manifest.facts = *facts;
        if (!library::save_film(film)) return state.SkipWithError("film.json could not be written");
        records::Chain checked;
        checked.speakers_checked = true;
        if (!records::save_chain(dir, checked)) return state.SkipWithError("chain.json could not be written");

        // Declared before the application, which refers to it, so that it is destroyed after it.
        app::HeadlessHost host(root / "data");
        app::App application(host);
        if (!app::call_command(application, "set_settings",
                               "{\"settings\":{\"library_dir\":\"" + root.string() + "\"}}"))
            return state.SkipWithError("the settings could not be saved");
        // Zeroed and observed only now, after the film and the settings are in place, so that the
        // sum and the clock cover the same stretch.
        helper_ns = 0;
        process::observe_child_runs(count_helper);
        const auto start = clock_type::now();
        if (!app::call_command(application, "chain_run", "{\"dir\":\"" + dir.string() + "\"}"))
            return state.SkipWithError("the full dub did not start");
        while (application.chains.contains(dir)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // `chain_run` answers while the dub is still going, so its end is seen by asking every 5
        // ms whether the chain is still listed. The wall time can therefore run a few milliseconds
        // over.
        wall += std::chrono::duration<double>(clock_type::now() - start).count();
        process::observe_child_runs(nullptr);
        helpers += static_cast<double>(helper_ns.load()) / 1e9;
        // Leaving the list only says that the dub ended. The saved state tells whether it ended
        // done, and a dub that stopped early would give a meaninglessly short time.
        auto chain = records::load_chain(dir);
        if (!chain || !std::holds_alternative<records::ChainDone>(chain->state))
            return state.SkipWithError("the full dub did not end done");
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["dub_s"] = wall / n;
    state.counters["helpers_s"] = helpers / n;
    // A dub of 12 s with 10 s of helper runs gives 20. Runs that overlap each add their whole
    // time, so the sum can exceed the wall time and the figure go below zero. With no helper time
    // it is 0, which avoids the division.
    state.counters["overhead_pct"] = helpers > 0 ? (wall - helpers) / helpers * 100 : 0;
    std::error_code ec;
    fs::remove_all(root, ec);
}
// One iteration is one whole dub. The time the library prints also holds the copying, probing and
// saving at the top of the loop, so `dub_s` is the figure for the dub alone.
BENCHMARK(chain_full_dub)->Iterations(1)->Unit(benchmark::kSecond);

void chain_warm_decision(benchmark::State& state) {
    const fs::path root = temp_folder();
    if (root.empty()) return state.SkipWithError("no temporary folder");
    const fs::path dir = root / "Film";
    fs::create_directories(dir);
    {
        // 2 GiB of media, written so that every page is real.
        std::ofstream out(dir / "Film.mp4", std::ios::binary);
        // One block of 1 MiB written 2048 times makes the 2 GiB, without holding the whole file in
        // memory.
        std::string block(1 << 20, 'x');
        for (int i = 0; i < bench::sized(2048, 16); ++i)
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        if (!out) return state.SkipWithError("the media file could not be written");
    }
    // Done after the block above has closed the stream, since a late flush would set the file's
    // modification time to now again.
    if (!bench::set_written_long_ago(dir / "Film.mp4"))
        return state.SkipWithError("the media's time could not be set");
    records::Film film{dir, {}};
    film.manifest.title = "Film";
    film.manifest.stem = "Film";
    film.manifest.source = "Film.mp4";
    // The facts are filled in by hand because the media is only filler bytes, which no probe could
    // read.
    records::MediaFacts facts;
    facts.duration_s = 5400;
    facts.video_codec = "h264";
    film.manifest.facts = facts;
    if (!library::save_film(film)) return state.SkipWithError("film.json could not be written");
    std::string srt;
    for (int n = 1; n <= 800; ++n)
        srt += std::to_string(n) + "\n00:00:0" + std::to_string(n % 10) + ",000 --> 00:00:0" + std::to_string(n % 10) +
               ",500\n[S1] Line " + std::to_string(n) + ".\n\n";
    write_text(dir / "Film.en.srt", srt);
    // The media is hashed here, once, into the film's cache, as the transcribe step read it.
    auto inputs = library::hash_film_files(dir, {"Film.mp4"});
    // Records the transcript with the hashes just taken, so that its record names this media as
    // what it was made from.
    if (!inputs || !library::record_output(film, "Film.en.srt", records::JobTool::transcribe, nullptr, *inputs))
        return state.SkipWithError("the transcript could not be recorded");

    records::Settings settings;
    const chain::ChainEngines engines{records::GeminiTranslator{"gemini-test"}, records::ScribeEngine{},
                                      records::FixtureVoice{}};
    // One decision before the clock, so the film's other caches are as warm as the media's.
    (void)chain::next_chain_step(dir, settings, engines, false);
    // Summed over the iterations and divided by their number at the end. Only the decision stands
    // between the two readings, but the counter is the whole process's, so reads by other threads
    // would count too.
    std::uint64_t read = 0;
    for (auto _ : state) {
        const std::uint64_t before = bytes_read();
        auto next = chain::next_chain_step(dir, settings, engines, false);
        read += bytes_read() - before;
        // Keeps the compiler from dropping a result that nothing else uses.
        benchmark::DoNotOptimize(next);
    }
    state.counters["bytes_read"] = static_cast<double>(read) / static_cast<double>(state.iterations());
    // With an error code, a clean-up that fails does not throw out of a finished benchmark.
    std::error_code ec;
    fs::remove_all(root, ec);
}
// The fixed count stops the library from calling the function again with growing counts to find a
// steady time, each call writing and hashing the media anew.
BENCHMARK(chain_warm_decision)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
