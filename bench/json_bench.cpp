// Reading a 20,000-cue transcript from text into its typed record and writing it pretty, side by
// side with nlohmann::json parsing and dumping the same text.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <string>

#include "core/json/json.hpp"
#include "core/records/cues.hpp"

namespace {

using core::records::Transcript;

Transcript make_transcript(std::size_t cues) {
    Transcript t;
    t.rules = {core::records::CueFlag::low_confidence, core::records::CueFlag::very_short};
    t.speakers["S1"] = core::records::Speaker{"Narrator", std::nullopt};
    t.speakers["S2"] = core::records::Speaker{"Dara", std::nullopt};
    for (std::size_t i = 0; i < cues; ++i) {
        core::records::TranscriptLine line;
        line.cue.n = static_cast<std::uint32_t>(i + 1);
        line.cue.start_ms = i * 2500;
        line.cue.end_ms = i * 2500 + 2100;
        line.cue.speaker = static_cast<std::uint8_t>(1 + i % 2);
        line.cue.text = i % 3 ? "We should leave before the rain starts, \"really\"." : "ត្រូវចាកចេញមុនពេលភ្លៀង។";
        if (i % 7 == 0) line.flags.push_back(core::records::CueFlag::very_short);
        if (i % 2 == 0) line.confidence = 0.87f;
        t.lines.push_back(std::move(line));
    }
    return t;
}

const std::string& transcript_text() {
    static const std::string text = *core::json::to_pretty_json(make_transcript(20000));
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
        auto v = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(read_transcript_nlohmann)->Unit(benchmark::kMillisecond);

void write_transcript_ours(benchmark::State& state) {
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

}  // namespace
