// Laying a voice track: clips of 3 s, one every 4.8 s, read from an on-disk cache and mixed into
// a 20-minute track (250 clips) and a 2-hour track (1,500 clips). Beside it runs a floor: a loop
// that reads the same clip files and writes their samples at the same offsets into a file made at
// the track's size. Reports the layout's speed against real time, its time against the floor's,
// and how much its peak resident memory rose. Each is run three times and the fastest run kept, so
// both work from a warm page cache.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/short_run.hpp"
#include "core/jobs/runner.hpp"
#include "core/library/atomic_write.hpp"
#include "core/library/read_file.hpp"
#include "core/records/voice_view.hpp"
#include "core/voice/cache.hpp"
#include "core/voice/step.hpp"
#include "core/voice/track.hpp"
#include "core/voice/wav.hpp"

namespace {

using namespace core;
namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

constexpr std::uint64_t clip_ms = 3000;
constexpr std::uint64_t every_ms = 4800;

// Kilobytes from /proc/self/status ("VmRSS", "VmHWM").
std::uint64_t status_kb(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1));
    return 0;
}

// Starts a new peak: the kernel sets the high-water mark back to the present resident size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Film {
    fs::path root;
    voice::VoiceStepSetup setup;
};

bool make_film(Film& film, std::uint64_t minutes) {
    std::string pattern = (fs::temp_directory_path() / "morv-voice-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return false;
    film.root = pattern;
    voice::VoiceStepSetup& setup = film.setup;
    setup.input = film.root / "Film.km.srt";
    setup.cache_dir = film.root / ".work" / "voice-cache";
    setup.track_ms = minutes * 60 * 1000;
    setup.settings.out = film.root / "Film.km.wav";
    setup.settings.engine = records::FixtureVoice{};
    setup.settings.draft.per_speaker = false;
    fs::create_directories(setup.cache_dir);
    std::ofstream(setup.input) << "";

    std::vector<std::int16_t> samples(clip_ms * 48);
    for (std::uint32_t n = 1; n * every_ms <= setup.track_ms; ++n) {
        voice::ClipPlan item;
        item.n = n;
        item.start_ms = (n - 1) * every_ms;
        item.end_ms = item.start_ms + clip_ms;
        item.speaker = static_cast<std::uint8_t>(n % 4);
        item.text = "\xE1\x9E\x80\xE1\x9E\x81";
        item.key = "clip" + std::to_string(n);
        item.max_speed = 1.15f;
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] =
                static_cast<std::int16_t>(8000 * std::sin(static_cast<double>(i * (n % 7 + 3)) / 20));
        if (!voice::write_wav(voice::voice_cache_file(setup.cache_dir, item.key, "wav"), samples))
            return false;
        const std::string meta = records::serialize_meta(records::meta_of_samples(samples));
        if (!library::write_atomic(voice::voice_cache_file(setup.cache_dir, item.key, "json"), meta))
            return false;
        setup.plans.push_back(std::move(item));
    }
    return true;
}

// The floor: the same files read, their samples written at the same places.
bool floor_pass(const Film& film) {
    const fs::path out = film.root / "floor.wav";
    const int fd = ::open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = ::ftruncate(fd, static_cast<off_t>(44 + film.setup.track_ms * 96)) == 0;
    for (const voice::ClipPlan& item : film.setup.plans) {
        if (!ok) break;
        auto bytes = library::read_whole_file(voice::voice_cache_file(film.setup.cache_dir, item.key, "wav"),
                                              voice::clip_file_limit);
        if (!bytes) {
            ok = false;
            break;
        }
        const std::size_t size = bytes->size() - 44;
        ok = ::pwrite(fd, bytes->data() + 44, size, static_cast<off_t>(44 + item.start_ms * 96)) ==
             static_cast<ssize_t>(size);
    }
    ::close(fd);
    return ok;
}

template <class F>
double seconds_of(F&& f, bool& ok) {
    const auto t0 = clock_type::now();
    ok = f();
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

void voice_track_layout(benchmark::State& state) {
    const auto minutes = static_cast<std::uint64_t>(state.range(0));
    Film film;
    if (!make_film(film, minutes)) {
        state.SkipWithError("the clip cache could not be made");
        return;
    }
    double layout_s = 1e9, floor_s = 1e9, peak_mb = 0;
    for (auto _ : state) {
        for (int round = 0; round < bench::sized(3, 1); ++round) {
            bool ok = false;
            // Each pass writes a new file and starts with nothing of the other's left to write
            // back: freeing an earlier file's blocks would be timed otherwise.
            fs::remove(film.root / "floor.wav");
            ::sync();
            floor_s = std::min(floor_s, seconds_of([&] { return floor_pass(film); }, ok));
            if (!ok) {
                state.SkipWithError("the floor failed");
                return;
            }
            jobs::Job job;
            job.id = "voice-0123456789ab";
            job.tool = records::JobTool::voice;
            job.dir = film.root;
            fs::remove(film.setup.settings.out);
            ::sync();
            reset_peak();
            const double before_kb = static_cast<double>(status_kb("VmRSS"));
            std::string error;
            layout_s = std::min(layout_s, seconds_of(
                                              [&] {
                                                  auto laid = voice::voice_lay_track(film.setup, job, {});
                                                  if (!laid) error = laid.error().message();
                                                  return laid.ok();
                                              },
                                              ok));
            peak_mb = std::max(peak_mb, (static_cast<double>(status_kb("VmHWM")) - before_kb) / 1024);
            if (!ok) {
                state.SkipWithError(("the layout failed: " + error).c_str());
                return;
            }
        }
    }
    const double track_s = static_cast<double>(film.setup.track_ms) / 1000;
    state.counters["clips"] = static_cast<double>(film.setup.plans.size());
    state.counters["layout_s"] = layout_s;
    state.counters["floor_s"] = floor_s;
    state.counters["x_real_time"] = track_s / layout_s;
    state.counters["vs_floor"] = layout_s / floor_s;
    state.counters["peak_up_MB"] = peak_mb;
    std::error_code ec;
    fs::remove_all(film.root, ec);
}
BENCHMARK(voice_track_layout)
    ->Arg(bench::sized(20, 1))
    ->Arg(bench::sized(120, 2))
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
