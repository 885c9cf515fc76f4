/*
 * Measures how loud a file's sound is over time, one decibel value for each 100 ms, and keeps the
 * result in a cache beside the file. ffmpeg decodes the sound to 8 kHz mono samples, which are
 * gathered into steps as they arrive and reduced to one level each. The cache is used only while
 * its stamp, made from the file's size and modification time, still matches.
 */
#include "core/combine/levels.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "core/helpers/lookup.hpp"
#include "core/library/atomic_write.hpp"
#include "core/library/film_folder.hpp"
#include "core/library/read_file.hpp"
#include "core/media/probe.hpp"
#include "core/process/child.hpp"
#include "core/text/utf8.hpp"

namespace core::combine {

namespace {

constexpr std::size_t step_bytes = 1600;  // 800 samples at 8 kHz: 100 ms

}  // namespace

// Takes the root mean square of little-endian 16-bit samples. A constant 16384 is 0.5 of full
// scale, about -6.02 dB, and gives -6. Silence and an empty span give -60, as the lower bound on
// rms keeps log10 away from 0. The clamp also makes the result fit in 8 bits.
std::int8_t step_level(std::span<const char> bytes) {
    const std::size_t samples = bytes.size() / 2;
    double sum = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        const auto lo = static_cast<std::uint8_t>(bytes[2 * i]);
        const auto hi = static_cast<std::uint8_t>(bytes[2 * i + 1]);
        const auto s = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
        const double x = s / 32768.0;
        sum += x * x;
    }
    const double rms = samples == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(samples));
    const double db = std::clamp(20.0 * std::log10(std::max(rms, 0.000001)), -60.0, 0.0);
    return static_cast<std::int8_t>(std::lround(db));
}

std::string levels_stamp(std::uintmax_t size, std::filesystem::file_time_type modified) {
    // The stamp reads the same on every platform: intervals of 100 ns since 1 January 1601.
    const auto since_1970 = std::chrono::file_clock::to_sys(modified).time_since_epoch();
    // Rounding down, not towards zero, keeps the remainder from being negative for times before
    // 1970. A time 1.5 s after 1970 began gives 116444736015000000 intervals.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since_1970);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_1970 - seconds);
    const long long intervals = (seconds.count() + 11644473600LL) * 10000000LL + nanos.count() / 100;
    return std::to_string(size) + "-Some(SystemTime { intervals: " + std::to_string(intervals) + " })";
}

std::filesystem::path levels_cache_path(const std::filesystem::path& media) {
    std::string name = media.filename().string();
    if (!text::valid_utf8(name)) name.clear();
    // The media file's extension stays in the name, so Film.mp4 and Film.wav have separate caches.
    return media.parent_path() / ".work" / "levels" / (name + ".json");
}

Result<records::Levels> combine_levels_measure(const std::filesystem::path& path) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) return fail(CoreError::io(ec));
    const auto modified = std::filesystem::last_write_time(path, ec);
    if (ec) return fail(CoreError::io(ec));
    // The stamp is taken before ffmpeg runs. If the file's size or time changes during the
    // measurement, the saved stamp no longer matches and the next call measures again.
    const std::string stamp = levels_stamp(size, modified);
    const std::filesystem::path cache = levels_cache_path(path);

    // A cache that is missing, unreadable or stamped differently is no error; the file is measured
    // anew.
    if (auto bytes = library::read_whole_file(cache, library::record_file_limit)) {
        if (auto cached = records::parse_keyed_levels_json(*bytes); cached && cached->first == stamp)
            return std::move(cached->second);
    }

    auto ffmpeg = helpers::find_helper("ffmpeg");
    if (!ffmpeg) return fail(std::move(ffmpeg).error());
    records::Levels levels{100, {}};
    std::string pending;
    process::ChildRun run;
    run.program = *ffmpeg;
    // A file ffprobe cannot read has its first audio stream measured, or none.
    const media::SoundTrack sound = media::probe_tracks_or_first(path).sound;
    run.args = {"-nostdin", "-v", "error", "-i", path.string(), "-map", media::sound_stream(sound)};
    // Each step is a moment of the file: a sound that starts late gets its silence before it.
    for (std::string& arg : media::sound_clock_args(sound)) run.args.push_back(std::move(arg));
    for (const char* arg : {"-ac", "1", "-ar", "8000", "-f", "s16le", "-"}) run.args.emplace_back(arg);
    for (std::string& arg : media::sound_clock_output(sound)) run.args.push_back(std::move(arg));
    run.capture_stdout = false;
    run.capture_stderr = false;
    // The pipe gives the samples in pieces of any length: each step is filled whole first.
    run.on_stdout_bytes = [&](std::string_view bytes) {
        pending.append(bytes);
        std::size_t at = 0;
        for (; pending.size() - at >= step_bytes; at += step_bytes)
            levels.db.push_back(step_level(std::span<const char>(pending.data() + at, step_bytes)));
        // What is left waits for the next piece: 4000 bytes give two steps and leave 800. Erasing
        // once after the loop avoids shifting the buffer for each step.
        pending.erase(0, at);
    };
    auto exit = process::run_child(run);
    if (!exit) return fail(std::move(exit).error());
    // The end of the sound rarely fills a step. Its level is averaged over the samples it has, so
    // being short does not make it quieter; a lone byte is no sample and is dropped.
    if (pending.size() >= 2) levels.db.push_back(step_level(pending));

    // The cache only saves time, so failing to make its folder or write it does not fail the
    // measurement.
    if (library::make_film_subfolder(path.parent_path(), cache.parent_path()))
        (void)library::write_atomic(cache, records::keyed_levels_json(stamp, levels));
    return levels;
}

}  // namespace core::combine
