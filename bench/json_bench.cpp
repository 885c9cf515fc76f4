// Reading a 20,000-cue transcript from text into its typed record and writing it pretty, side by
// side with nlohmann::json parsing and dumping the same text, and with simdjson's DOM parse as the
// ceiling. The side-by-side benchmarks take the libraries in turn within one run and report each
// ratio (how many times faster ours is), which holds under a loaded machine better than times do.

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/short_run.hpp"
#include "core/json/json.hpp"
#include "core/records/cues.hpp"

namespace {

using core::records::Transcript;

// The record depends only on the cue index, so a given cue count makes the same content on every
// run.
Transcript make_transcript(std::size_t cues) {
    Transcript t;
    t.rules = {core::records::CueFlag::low_confidence, core::records::CueFlag::very_short};
    t.speakers["S1"] = core::records::Speaker{"Narrator", std::nullopt};
    t.speakers["S2"] = core::records::Speaker{"Dara", std::nullopt};
    for (std::size_t i = 0; i < cues; ++i) {
        core::records::TranscriptLine line;
        line.cue.n = static_cast<std::uint32_t>(i + 1);
        // Each cue lasts 2100 ms and leaves 400 ms before the next, so none overlap: i = 2 runs
        // from 5000 to 7100.
        line.cue.start_ms = i * 2500;
        line.cue.end_ms = i * 2500 + 2100;
        line.cue.speaker = static_cast<std::uint8_t>(1 + i % 2);
        // Two cues in three hold quotation marks, which JSON must escape; the rest, from i = 0,
        // hold multi-byte UTF-8, so readers and writers meet both cases.
        line.cue.text = i % 3 ? "We should leave before the rain starts, \"really\"." : "ត្រូវចាកចេញមុនពេលភ្លៀង។";
        if (i % 7 == 0) line.flags.push_back(core::records::CueFlag::very_short);
        // Setting this on every second cue, and a flag on every seventh, gives a mix of filled and
        // empty fields: i = 0 has both, i = 1 has neither.
        if (i % 2 == 0) line.confidence = 0.87f;
        t.lines.push_back(std::move(line));
    }
    return t;
}

// Builds the text on the first call and keeps it for the rest of the process, so the returned
// reference stays valid. Callers fetch it before their timed loop, which keeps the building out of
// the figures.
const std::string& transcript_text() {
    static const std::string text = *core::json::to_pretty_json(make_transcript(bench::sized(20000, 500)));
    return text;
}

void read_transcript_ours(benchmark::State& state) {
    const std::string& text = transcript_text();
    for (auto _ : state) {
        auto t = core::json::from_json_bytes<Transcript>(text);
        if (!t) state.SkipWithError(t.error().text().c_str());
        benchmark::DoNotOptimize(t);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(read_transcript_ours)->Unit(benchmark::kMillisecond);

void read_transcript_nlohmann(benchmark::State& state) {
    const std::string& text = transcript_text();
    for (auto _ : state) {
        // This builds an untyped tree, not a Transcript. Malformed text would throw here, so there
        // is no result to check.
        auto v = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(read_transcript_nlohmann)->Unit(benchmark::kMillisecond);

void read_transcript_simdjson(benchmark::State& state) {
    // simdjson may read a little past the end of its input, so it needs a padded copy, made once
    // outside the timed loop.
    const simdjson::padded_string text(transcript_text());
    // One parser serves all iterations and reuses its buffers; a parsed document lives in them
    // only until the next parse.
    simdjson::dom::parser parser;
    for (auto _ : state) {
        auto doc = parser.parse(text);
        if (doc.error()) state.SkipWithError(simdjson::error_message(doc.error()));
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(read_transcript_simdjson)->Unit(benchmark::kMillisecond);

void write_transcript_ours(benchmark::State& state) {
    // The record is read before the loop, so only the writing is timed.
    Transcript t = *core::json::from_json_bytes<Transcript>(transcript_text());
    for (auto _ : state) {
        auto text = core::json::to_pretty_json(t);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(write_transcript_ours)->Unit(benchmark::kMillisecond);

void write_transcript_nlohmann(benchmark::State& state) {
    auto v = nlohmann::json::parse(transcript_text());
    for (auto _ : state) {
        auto text = v.dump(2);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(write_transcript_nlohmann)->Unit(benchmark::kMillisecond);

// The median of each contender's times over rounds in which all of them run once, in turn.
std::vector<double> side_by_side(const std::vector<std::function<void()>>& contenders, int rounds) {
    // Times are filed by a contender's place in the list, not by its turn, so the medians come
    // back in the caller's order. With three contenders, round 1 runs 1, 2, 0.
    std::vector<std::vector<double>> ms(contenders.size());
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t k = 0; k < contenders.size(); ++k) {
            // A different one goes first each round, so none always meets the caches the last one left.
            std::size_t i = (k + static_cast<std::size_t>(r)) % contenders.size();
            // The timed call includes destroying whatever temporary result the contender made.
            auto t0 = std::chrono::steady_clock::now();
            contenders[i]();
            ms[i].push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
    }
    std::vector<double> medians;
    for (auto& m : ms) {
        std::sort(m.begin(), m.end());
        // With an even number of rounds this takes the upper middle: 40 rounds give the 21st
        // smallest time. There must be at least one round, or the index would fall outside an
        // empty list.
        medians.push_back(m[m.size() / 2]);
    }
    return medians;
}

void read_transcript_side_by_side(benchmark::State& state) {
    const std::string& text = transcript_text();
    const simdjson::padded_string padded(text);
    simdjson::dom::parser parser;
    std::vector<double> medians;
    for (auto _ : state) {
        // The order here fixes what medians[0], [1] and [2] mean in the counters below.
        medians =
            side_by_side({[&] { benchmark::DoNotOptimize(core::json::from_json_bytes<Transcript>(text)); },
                          [&] { benchmark::DoNotOptimize(nlohmann::json::parse(text)); },
                          [&] { benchmark::DoNotOptimize(parser.parse(padded)); }},
                         bench::sized(40, 2));
        // Manual time is given in seconds, so the reported time is our median alone, not the
        // length of all the rounds.
        state.SetIterationTime(medians[0] / 1000.0);
    }
    state.counters["ours_ms"] = medians[0];
    state.counters["nlohmann_ms"] = medians[1];
    state.counters["simdjson_ms"] = medians[2];
    // The other library's time is divided by ours: 12 ms against 3 ms gives 4, and a value below 1
    // means ours was slower.
    state.counters["x_nlohmann"] = medians[1] / medians[0];
    state.counters["x_simdjson"] = medians[2] / medians[0];
}
// One iteration is enough because it already holds all the rounds.
BENCHMARK(read_transcript_side_by_side)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void write_transcript_side_by_side(benchmark::State& state) {
    Transcript t = *core::json::from_json_bytes<Transcript>(transcript_text());
    // Both writers start from the same text, each in its own in-memory form.
    auto v = nlohmann::json::parse(transcript_text());
    std::vector<double> medians;
    for (auto _ : state) {
        medians = side_by_side({[&] { benchmark::DoNotOptimize(core::json::to_pretty_json(t)); },
                                [&] { benchmark::DoNotOptimize(v.dump(2)); }},
                               bench::sized(40, 2));
        state.SetIterationTime(medians[0] / 1000.0);
    }
    state.counters["ours_ms"] = medians[0];
    state.counters["nlohmann_ms"] = medians[1];
    state.counters["x_nlohmann"] = medians[1] / medians[0];
}
BENCHMARK(write_transcript_side_by_side)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
