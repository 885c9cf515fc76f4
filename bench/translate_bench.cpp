// Translation: a translate quote (kind translate, asked a second time, the source's hash cached)
// of 3,000 and 30,000 cues beside reading the same cue file, its floor.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/short_run.hpp"
#include "bench/written_long_ago.hpp"
#include "core/library/atomic_write.hpp"
#include "core/library/film.hpp"
#include "core/records/srt.hpp"
#include "core/translate/plan.hpp"

namespace {

using namespace core;
namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

// Prices the same translation over and over and times each quote against a plain read of the cue
// file it prices. The film is made once in a scratch folder, and one untimed quote runs before the
// loop so that the timed ones find what it cached. Each iteration then adds one sample to each of
// two lists, and the medians of those lists become the counters.
double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// Takes its own copy, so sorting leaves the caller's samples in order. With an even count it gives
// the upper of the two middle values: 1, 2, 3, 4 gives 3. The list must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void translate_quote_vs_read(benchmark::State& state) {
    // mkdtemp writes the folder's real name over the six X's, so the string has to be writable and
    // is the path afterwards.
    std::string pattern = (fs::temp_directory_path() / "morv-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const fs::path root = pattern;
    records::Film film;
    film.dir = root / "Film";
    film.manifest.title = "Film";
    film.manifest.stem = "film";
    fs::create_directories(film.dir);
    (void)library::save_film(film);
    std::vector<records::Cue> cues;
    const auto count = static_cast<std::uint32_t>(state.range(0));
    // Cue 1 runs from 3000 to 5200 ms and cue 2 from 6000, which leaves 800 ms between neighbours.
    for (std::uint32_t n = 1; n <= count; ++n)
        cues.push_back({n, n * 3000ull, n * 3000ull + 2200, static_cast<std::uint8_t>(n % 4),
                        "Line " + std::to_string(n) + ": where did you put the keys this time?"});
    const fs::path source = film.dir / "film.en.srt";
    (void)library::write_atomic(source, records::srt_write(cues));
    (void)bench::set_written_long_ago(source);

    records::Settings settings;
    records::Plan plan;
    plan.dir = film.dir;
    plan.from = "en";
    auto quote = [&] {
        auto prepared = translate::prepare_translate_plan(settings, plan);
        if (!prepared) return false;
        auto priced = translate::quote_translation(settings, plan, *prepared);
        benchmark::DoNotOptimize(priced);
        return priced.ok();
    };
    if (!quote()) {  // the first call hashes the source and fills the cache
        state.SkipWithError("the quote failed");
        return;
    }
    std::vector<double> quote_s, read_s;
    for (auto _ : state) {
        // The sample is taken after the inner block closes, so freeing the cues counts as part of
        // the read.
        auto t0 = clock_type::now();
        {
            // The floor: the cues read, and let go as a caller lets them go.
            auto read = records::read_srt_cues(source);
            benchmark::DoNotOptimize(read);
        }
        read_s.push_back(seconds_since(t0));
        t0 = clock_type::now();
        quote();
        quote_s.push_back(seconds_since(t0));
    }
    state.counters["quote_ms"] = median(quote_s) * 1000;
    state.counters["read_ms"] = median(read_s) * 1000;
    state.counters["ratio"] = median(quote_s) / median(read_s);
    fs::remove_all(root);
}
BENCHMARK(translate_quote_vs_read)
    ->Arg(bench::sized(3'000, 300))
    ->Arg(bench::sized(30'000, 3'000))
    ->MinTime(bench::sized(2.0, 0.01))
    ->Unit(benchmark::kMillisecond);

}  // namespace
