#include <benchmark/benchmark.h>

#include <string>

// Stands in until the JSON reader and writer benchmarks arrive.
static void copy_short_text(benchmark::State& state) {
    const std::string text = R"({"title":"Episode 1","duration_ms":1320000})";
    for (auto _ : state) {
        std::string copy = text;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(copy_short_text);
