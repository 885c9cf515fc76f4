// The translation editor's two busiest commands on a 2,000-cue film, through the headless host,
// each beside its floor: translate_save of every line (the page sends the whole list after each
// change) beside reading and writing the Khmer file and its record directly, and translate_open
// beside reading and parsing the same files directly (film.json, the source and Khmer files, the
// record, the glossary, the proposals and the timing file). Each also reports its body called on
// the benchmark's own thread (body_ms), which leaves out the hand-over to the blocking-work pool,
// and on a thread started for the call (own_thread_ms), as commands ran before the pool kept its
// threads; pool_threads is how many threads the pool keeps after the runs.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/commands/commands.hpp"
#include "app/headless_host.hpp"
#include "bench/command_threads.hpp"
#include "bench/short_run.hpp"
#include "core/json/json.hpp"
#include "core/library/atomic_write.hpp"
#include "core/library/film.hpp"
#include "core/library/read_file.hpp"
#include "core/records/srt.hpp"
#include "core/translate/glossary.hpp"
#include "core/translate/output.hpp"
#include "core/translate/speech.hpp"
#include "core/voice/paths.hpp"

namespace {

using namespace core;
namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

// Measures saving and opening a film in the translation editor, each in three forms and against
// plain file work. make_film writes the files and the save arguments, and Host starts an app whose
// library folder holds that film. Each benchmark calls its command once untimed, then in each
// iteration times it on a new thread, as a direct call, as the floor, and through call_command.
// The forms run in turn on the same files, so a change in the machine's load tends to touch them
// all, and the medians are what is reported.
const std::uint32_t cue_count = bench::sized(2000u, 200u);

double seconds_since(clock_type::time_point t0) { return std::chrono::duration<double>(clock_type::now() - t0).count(); }

// Sorts a copy and takes the element at half the size, the upper middle one for an even count. It
// needs at least one sample.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Passing the path through the JSON writer escapes what JSON needs escaped and adds the
// surrounding quotation marks, so callers paste the result in without adding their own.
std::string quoted(const fs::path& path) { return *json::to_compact_json(json::JsonValue(path.string())); }

// root is the scratch folder that each benchmark removes at its end, and the other paths lie below
// it. save_args is the finished argument text for translate_save, built once so that making it is
// never timed.
struct EditorFilm {
    fs::path root, dir, source, km;
    std::string save_args;
};

// A film with its source, its Khmer file and record, a glossary, proposals and a timing file.
bool make_film(EditorFilm& f) {
    std::string pattern = (fs::temp_directory_path() / "morv-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return false;
    f.root = pattern;
    records::Film film;
    // The film sits one level below Library because Host gives that folder to the app as its
    // library_dir.
    film.dir = f.dir = f.root / "Library" / "Film";
    film.manifest.title = "Film";
    film.manifest.stem = "film";
    fs::create_directories(f.dir);
    if (!library::save_film(film)) return false;
    f.source = f.dir / "film.en.srt";
    f.km = f.dir / "film.km.srt";

    std::vector<records::Cue> source, khmer;
    records::EditState record;
    record.source = "film.en.srt";
    std::vector<records::Edit> edits;
    // One pass fills the source cues, the Khmer cues, the record and the edits, so all four agree
    // on numbers and times.
    for (std::uint32_t n = 1; n <= cue_count; ++n) {
        const records::Cue cue{n, n * 3000ull, n * 3000ull + 2200, static_cast<std::uint8_t>(n % 4),
                               "Line " + std::to_string(n) + ": where did you put the keys this time?"};
        source.push_back(cue);
        // The snapshot keeps the source cue under its number, with the English text, not the Khmer
        // one set below.
        record.snapshot[n] = cue;
        records::Cue km = cue;
        km.text = "តើអ្នកដាក់កូនសោនៅឯណាលើកនេះ " + std::to_string(n);
        khmer.push_back(km);
        if (n % 10 == 0) record.edited.insert(n);
        // With 2,000 cues this marks 20 lines as failed, from 97 to 1940; with 200 cues it marks
        // 97 and 194.
        if (n % 97 == 0) record.failed[n] = "the line came back empty";
        // The text equals what goes into the Khmer file, and the flag is true for the same tenth
        // lines that the record lists as edited. A save therefore sends the full list without
        // altering any wording.
        edits.push_back({n, km.text, n % 10 == 0});
    }
    if (!library::write_atomic(f.source, records::srt_write(source))) return false;
    if (!library::write_atomic(f.km, records::srt_write(khmer))) return false;
    if (!translate::write_translation_record(record, f.km)) return false;
    records::Glossary glossary;
    for (int i = 0; i < 50; ++i) glossary["Term " + std::to_string(i)] = "ពាក្យ " + std::to_string(i);
    if (!translate::save_glossary(f.dir / "glossary.json", glossary)) return false;
    records::CueTexts proposals;
    // The proposals belong to cue numbers 7, 14 and so on up to 700.
    for (std::uint32_t n = 1; n <= 100; ++n) proposals[n * 7] = "ខ្លី " + std::to_string(n);
    if (!library::write_atomic(records::proposals_file_path(f.km), records::serialize_proposals(proposals))) return false;
    // The timing file's path is derived from a track name, film.km.wav, though no track is written
    // here. Its folder is created first so that the write has somewhere to go.
    fs::create_directories(core::voice::voice_timing_path(f.dir / "film.km.wav").parent_path());
    if (!library::write_atomic(core::voice::voice_timing_path(f.dir / "film.km.wav"),
                               R"({"default":9.5,"speakers":{"S0":8.5,"S1":10,"S2":9,"S3":11}})"))
        return false;
    f.save_args = "{\"path\":" + quoted(f.km) + ",\"edits\":" + *json::to_compact_json(edits) + "}";
    return true;
}

// Holds a running app for one benchmark. The constructor sends set_settings before any other
// command, so the app knows the film's library from the start. The app's own data goes in a folder
// beside Library, under the same root, and is removed with it.
struct Host {
    explicit Host(const EditorFilm& f) : headless(f.root / "data"), app(headless) {
        (void)app::call_command(app, "set_settings",
                                "{\"settings\":{\"library_dir\":" + quoted(f.root / "Library") + "}}");
    }
    // Must stay declared before app: members are built in this order, and app is constructed from
    // headless.
    app::HeadlessHost headless;
    app::App app;
};

void translate_save_vs_floor(benchmark::State& state) {
    EditorFilm f;
    if (!make_film(f)) {
        state.SkipWithError("the film could not be made");
        return;
    }
    Host host(f);
    if (!app::call_command(host.app, "translate_save", f.save_args).ok()) {  // the hourly copy is taken here
        state.SkipWithError("translate_save failed");
        return;
    }
    // Parsed once, outside the loop, so the own-thread and direct calls start from ready values,
    // while call_command is handed the text.
    const std::variant<json::JsonValue, app::Bytes> payload = *json::json_value_from_str(f.save_args);
    std::vector<double> command_s, floor_s, body_s, own_s;
    for (auto _ : state) {
        // The helper does its own timing and returns the seconds first.
        own_s.push_back(bench::seconds_on_own_thread(host.app, "translate_save", payload).first);
        auto t0 = clock_type::now();
        benchmark::DoNotOptimize(app::commands::translate_save(host.app, app::Args("translate_save", payload)));
        body_s.push_back(seconds_since(t0));
        t0 = clock_type::now();
        {
            // The floor writes back the cues and record it has just read, so the following calls
            // meet the same content. The block closes before the clock is read, which counts the
            // release of both.
            auto cues = records::read_srt_cues(f.km);
            auto record = translate::read_translation_record(f.km);
            benchmark::DoNotOptimize(library::write_atomic(f.km, records::srt_write(*cues)));
            benchmark::DoNotOptimize(translate::write_translation_record(*record, f.km));
        }
        floor_s.push_back(seconds_since(t0));
        t0 = clock_type::now();
        benchmark::DoNotOptimize(app::call_command(host.app, "translate_save", f.save_args));
        command_s.push_back(seconds_since(t0));
    }
    state.counters["command_ms"] = median(command_s) * 1000;
    state.counters["body_ms"] = median(body_s) * 1000;
    state.counters["own_thread_ms"] = median(own_s) * 1000;
    state.counters["pool_threads"] = static_cast<double>(host.app.pool.threads());
    state.counters["floor_ms"] = median(floor_s) * 1000;
    // Above 1 means the command costs more than the bare file work: 12 ms against 8 ms gives 1.5.
    state.counters["ratio"] = median(command_s) / median(floor_s);
    state.counters["own_thread_ratio"] = median(own_s) / median(floor_s);
    fs::remove_all(f.root);
}
BENCHMARK(translate_save_vs_floor)->MinTime(bench::sized(2.0, 0.01))->Unit(benchmark::kMillisecond);

void translate_open_vs_floor(benchmark::State& state) {
    EditorFilm f;
    if (!make_film(f)) {
        state.SkipWithError("the film could not be made");
        return;
    }
    Host host(f);
    const std::string args = "{\"dir\":" + quoted(f.dir) + "}";
    // An untimed first call, so a command that cannot open the film stops the benchmark with a
    // reason before anything is measured.
    if (!app::call_command(host.app, "translate_open", args).ok()) {
        state.SkipWithError("translate_open failed");
        return;
    }
    const std::variant<json::JsonValue, app::Bytes> payload = *json::json_value_from_str(args);
    std::vector<double> command_s, floor_s, body_s, own_s;
    for (auto _ : state) {
        own_s.push_back(bench::seconds_on_own_thread(host.app, "translate_open", payload).first);
        auto t0 = clock_type::now();
        benchmark::DoNotOptimize(app::commands::translate_open(host.app, app::Args("translate_open", payload)));
        body_s.push_back(seconds_since(t0));
        t0 = clock_type::now();
        {
            // Each result here is a temporary that is freed at the end of its own statement, so
            // the time includes letting it go. DoNotOptimize keeps the compiler from dropping work
            // whose result is not used.
            benchmark::DoNotOptimize(library::load_film(f.dir));
            benchmark::DoNotOptimize(records::read_srt_cues(f.source));
            benchmark::DoNotOptimize(records::read_srt_cues(f.km));
            benchmark::DoNotOptimize(translate::read_translation_record(f.km));
            benchmark::DoNotOptimize(translate::read_glossary(f.dir / "glossary.json"));
            // Proposals take two steps, a read capped at record_file_limit and then a parse, so
            // both are inside the timed block.
            auto proposals =
                library::read_whole_file(records::proposals_file_path(f.km), library::record_file_limit);
            benchmark::DoNotOptimize(records::parse_proposals_json(*proposals));
            benchmark::DoNotOptimize(translate::read_voice_timing(f.km));
        }
        floor_s.push_back(seconds_since(t0));
        t0 = clock_type::now();
        benchmark::DoNotOptimize(app::call_command(host.app, "translate_open", args));
        command_s.push_back(seconds_since(t0));
    }
    state.counters["command_ms"] = median(command_s) * 1000;
    state.counters["body_ms"] = median(body_s) * 1000;
    state.counters["own_thread_ms"] = median(own_s) * 1000;
    state.counters["pool_threads"] = static_cast<double>(host.app.pool.threads());
    state.counters["floor_ms"] = median(floor_s) * 1000;
    state.counters["ratio"] = median(command_s) / median(floor_s);
    // Uses the same floor as ratio, so the two can be compared directly: the gap between them is
    // the difference between a new thread and the usual call.
    state.counters["own_thread_ratio"] = median(own_s) / median(floor_s);
    fs::remove_all(f.root);
}
BENCHMARK(translate_open_vs_floor)->MinTime(bench::sized(2.0, 0.01))->Unit(benchmark::kMillisecond);

}  // namespace
