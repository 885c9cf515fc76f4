// The benchmark program's start: Google Benchmark's own, except that the program exits with 1 when
// a benchmark stopped with an error (SkipWithError), where the library alone would exit with 0 and
// leave it to a reader to find "ERROR OCCURRED" among the figures.

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Shows every run with the reporter --benchmark_format chose, and notes the runs that failed.
class ErrorNoting : public benchmark::BenchmarkReporter {
public:
    explicit ErrorNoting(benchmark::BenchmarkReporter& shown) : shown_(shown) {}

    bool ReportContext(const Context& context) override { return shown_.ReportContext(context); }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.error_occurred) failed = true;
        shown_.ReportRuns(runs);
    }
    void Finalize() override { shown_.Finalize(); }

    bool failed = false;

private:
    benchmark::BenchmarkReporter& shown_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ErrorNoting reporter(*benchmark::CreateDefaultDisplayReporter());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.failed ? 1 : 0;
}
