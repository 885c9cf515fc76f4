// The Voice screen's two heavy calls. Saving the draft of a film of 2,000 cues whose clips are
// all cached (what the screen does 400 ms after each change): the draft written, the view built
// over the cache and written as the answer, against a floor that reads the same cache records
// and writes the draft once; the goal is at most 1.5 times the floor. And the pitch guess for ten
// speakers of six lines each, against the same ffmpeg decodes run alone; the goal is at most 1.3
// times. The save is run five times and the guess three, and the fastest run of each kept. The
// save is also called as the page calls it, through the headless host (command_ms), and its body
// on the benchmark's own thread (body_ms): the difference is the hand-over to the blocking-work
// pool; and on a thread started for the call (own_thread_ms), as commands ran before the pool
// kept its threads, with how many threads the pool keeps after the runs (pool_threads).

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/commands/commands.hpp"
#include "app/headless_host.hpp"
#include "bench/command_threads.hpp"
#include "bench/short_run.hpp"
#include "core/helpers/lookup.hpp"
#include "core/json/json.hpp"
#include "core/library/atomic_write.hpp"
#include "core/library/film.hpp"
#include "core/library/read_file.hpp"
#include "core/process/child.hpp"
#include "core/records/srt.hpp"
#include "core/records/voice_view.hpp"
#include "core/voice/cache.hpp"
#include "core/voice/draft.hpp"
#include "core/voice/film_voice.hpp"
#include "core/voice/items.hpp"
#include "core/voice/paths.hpp"
#include "core/voice/sex_pitch.hpp"
#include "core/voice/view.hpp"

namespace {

using namespace core;
namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

const int save_rounds = bench::sized(5, 1);
const int guess_rounds = bench::sized(3, 1);

fs::path make_root(const char* name) {
    std::string pattern = (fs::temp_directory_path() / name).string() + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) return {};
    return pattern;
}

// The page faults of the whole process so far: memory touched for the first time, or again after
// the allocator gave it back. Unlike the times, the count does not move with the machine's load.
double minor_faults() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_minflt);
}

template <class F>
double seconds_of(F&& f, bool& ok) {
    const auto t0 = clock_type::now();
    ok = f();
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// A film of `count` cues of two speakers with every clip in the cache; answers its cue file.
fs::path make_voiced_film(const fs::path& root, std::uint32_t count, std::vector<std::string>& keys) {
    records::Film film;
    film.dir = root;
    film.manifest.title = "Film";
    film.manifest.stem = "Film";
    if (!library::save_film(film)) return {};
    std::vector<records::Cue> cues;
    for (std::uint32_t n = 1; n <= count; ++n)
        cues.push_back({n, n * 3000ull, n * 3000ull + 2000, static_cast<std::uint8_t>(n % 2 + 1),
                        "\xE1\x9E\x9F\xE1\x9E\xBD\xE1\x9E\x9F\xE1\x9F\x92\xE1\x9E\x8F\xE1\x9E\xB8 " + std::to_string(n)});
    const fs::path file = root / "Film.km.srt";
    if (!library::write_atomic(file, records::srt_write(cues))) return {};

    const records::VoiceChoice engine = records::FixtureVoice{};
    auto settings = voice::voice_job_settings(file, {}, engine, std::nullopt);
    if (!settings) return {};
    std::vector<std::uint64_t> starts;
    for (const records::Cue& cue : cues) starts.push_back(cue.start_ms);
    const fs::path cache = voice::voice_cache_dir(file);
    fs::create_directories(cache);
    records::Meta meta{1800, std::vector<std::uint8_t>(40, 120)};
    for (const voice::ClipPlan& item :
         voice::plan_clips(cues, settings->draft, engine, starts, cues.back().end_ms)) {
        if (!library::write_atomic(voice::voice_cache_file(cache, item.key, "json"), records::serialize_meta(meta)))
            return {};
        if (!library::write_atomic(voice::voice_cache_file(cache, item.key, "wav"), "RIFF"))
            return {};
        keys.push_back(item.key);
    }
    return file;
}

void voice_save_full_cache(benchmark::State& state) {
    const fs::path root = make_root("morv-voice-save-bench");
    std::vector<std::string> keys;
    const fs::path file = root.empty() ? fs::path() : make_voiced_film(root, bench::sized(2000u, 100u), keys);
    if (file.empty()) {
        state.SkipWithError("the film could not be made");
        return;
    }
    const records::VoiceChoice engine = records::FixtureVoice{};
    const records::Draft draft;
    const fs::path track = voice::with_wav_extension(file);
    const fs::path cache = voice::voice_cache_dir(file);
    double save_s = 1e9, floor_s = 1e9, command_s = 1e9, body_s = 1e9, own_s = 1e9;
    double body_faults = 1e12, command_faults = 1e12, own_faults = 1e12;
    std::size_t answer_bytes = 0;
    // The command runs the same test-tone engine as the core calls here.
    ::setenv("MORV_VOICE_FIXTURE", "1", 1);
    app::HeadlessHost host(root / "data");
    app::App application(host);
    const std::string args = "{\"dir\":" + *json::to_compact_json(json::JsonValue(root.string())) +
                             ",\"draft\":{},\"texts\":{}}";
    const std::variant<json::JsonValue, app::Bytes> payload = *json::json_value_from_str(args);
    for (auto _ : state) {
        for (int round = 0; round < save_rounds; ++round) {
            bool ok = false;
            floor_s = std::min(floor_s, seconds_of(
                                            [&] {
                                                for (const std::string& key : keys)
                                                    if (!voice::voice_cache_read_clip_info(cache, key)) return false;
                                                return voice::voice_save_draft(track, draft).ok();
                                            },
                                            ok));
            if (!ok) return state.SkipWithError("the floor failed");
            save_s = std::min(save_s, seconds_of(
                                          [&] {
                                              if (!voice::voice_save_draft(track, draft)) return false;
                                              auto view = voice::open_voice_view(root, draft, engine);
                                              if (!view || !*view) return false;
                                              auto answer = json::to_compact_json(**view);
                                              answer_bytes = answer ? answer->size() : 0;
                                              return answer.ok();
                                          },
                                          ok));
            if (!ok) return state.SkipWithError("the save failed");
            double faults = minor_faults();
            body_s = std::min(body_s, seconds_of(
                                          [&] {
                                              return app::commands::voice_save(application, app::Args("voice_save", payload)).ok();
                                          },
                                          ok));
            if (!ok) return state.SkipWithError("the save's body failed");
            body_faults = std::min(body_faults, minor_faults() - faults);
            faults = minor_faults();
            command_s = std::min(command_s, seconds_of([&] { return app::call_command(application, "voice_save", args).ok(); }, ok));
            if (!ok) return state.SkipWithError("the save command failed");
            command_faults = std::min(command_faults, minor_faults() - faults);
            faults = minor_faults();
            const auto [own, own_ok] = bench::seconds_on_own_thread(application, "voice_save", payload);
            if (!own_ok) return state.SkipWithError("the save on a thread of its own failed");
            own_s = std::min(own_s, own);
            own_faults = std::min(own_faults, minor_faults() - faults);
        }
    }
    ::unsetenv("MORV_VOICE_FIXTURE");
    state.counters["command_ms"] = command_s * 1000;
    state.counters["body_ms"] = body_s * 1000;
    state.counters["own_thread_ms"] = own_s * 1000;
    state.counters["pool_threads"] = static_cast<double>(application.pool.threads());
    state.counters["body_faults"] = body_faults;
    state.counters["command_faults"] = command_faults;
    state.counters["own_thread_faults"] = own_faults;
    state.counters["save_ms"] = save_s * 1000;
    state.counters["floor_ms"] = floor_s * 1000;
    state.counters["vs_floor"] = save_s / floor_s;
    state.counters["answer_KB"] = static_cast<double>(answer_bytes) / 1024;
    std::error_code ec;
    fs::remove_all(root, ec);
}
BENCHMARK(voice_save_full_cache)->Iterations(1)->Unit(benchmark::kMillisecond);

void voice_sex_pitch_ten_speakers(benchmark::State& state) {
    auto ffmpeg = helpers::find_helper("ffmpeg");
    const fs::path root = make_root("morv-voice-sex-bench");
    if (!ffmpeg || root.empty()) {
        state.SkipWithError("ffmpeg or a temporary folder is missing");
        return;
    }
    // Six minutes of sound, each speaker's six lines of 5.5 s in its own stretch at its own pitch.
    // The short mode, where the pitch is tracked by unoptimised code, keeps two speakers of two lines.
    const std::uint32_t speaker_count = bench::sized(10u, 2u), line_count = bench::sized(6u, 2u);
    const fs::path media = root / "film.m4a";
    process::ChildRun make;
    make.program = *ffmpeg;
    const std::string sound = "aevalsrc='0.5*sin(2*PI*(90+20*floor(t/36))*t)':s=48000:d=" +
                              std::to_string(speaker_count * 36);
    make.args = {"-v", "error", "-y", "-f", "lavfi", "-i", sound, "-c:a", "aac", media.string()};
    auto made = process::run_child(make);
    std::vector<records::Cue> cues;
    for (std::uint32_t speaker = 0; speaker < speaker_count; ++speaker)
        for (std::uint32_t line = 0; line < line_count; ++line) {
            const std::uint64_t start = speaker * 36000ull + line * 6000ull;
            cues.push_back({speaker * line_count + line + 1, start, start + 5500,
                            static_cast<std::uint8_t>(speaker + 1), "ក"});
        }
    const fs::path file = root / "film.km.srt";
    if (!made || !made->success() || !library::write_atomic(file, records::srt_write(cues))) {
        state.SkipWithError("the film could not be made");
        return;
    }

    double guess_s = 1e9, decode_s = 1e9;
    std::size_t speakers = 0;
    for (auto _ : state) {
        for (int round = 0; round < guess_rounds; ++round) {
            bool ok = false;
            decode_s = std::min(decode_s, seconds_of(
                                              [&] {
                                                  for (const records::Cue& cue : cues) {
                                                      process::ChildRun run;
                                                      run.program = *ffmpeg;
                                                      run.args = {"-nostdin", "-v", "error", "-ss",
                                                                  voice::seconds_arg(cue.start_ms / 1000.0), "-t",
                                                                  "5.500", "-i", media.string(), "-vn", "-ac", "1",
                                                                  "-ar", "16000", "-f", "s16le", "-"};
                                                      auto exit = process::run_child(run);
                                                      if (!exit || !exit->success()) return false;
                                                  }
                                                  return true;
                                              },
                                              ok));
            if (!ok) return state.SkipWithError("a decode failed");
            guess_s = std::min(guess_s, seconds_of(
                                            [&] {
                                                auto guesses = voice::voice_sex_by_pitch(file, media);
                                                speakers = guesses ? guesses->size() : 0;
                                                return guesses.ok();
                                            },
                                            ok));
            if (!ok) return state.SkipWithError("the guess failed");
        }
    }
    state.counters["guessed"] = static_cast<double>(speakers);
    state.counters["guess_ms"] = guess_s * 1000;
    state.counters["decode_ms"] = decode_s * 1000;
    state.counters["vs_decodes"] = guess_s / decode_s;
    std::error_code ec;
    fs::remove_all(root, ec);
}
BENCHMARK(voice_sex_pitch_ten_speakers)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
