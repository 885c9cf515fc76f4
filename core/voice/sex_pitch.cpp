/*
 * Groups a cue file's lines by speaker, listens to the longest ones through ffmpeg and turns the
 * pitch heard into a guess. The main function takes one speaker at a time: it cuts a piece per
 * line, rebuilds the 16-bit samples, tracks their pitch and pools the values, and the pool's
 * median decides. Frames, hops and lags are counted in samples, so they hold only while ffmpeg is
 * asked for the same rate as sample_rate.
 */
#include "core/voice/sex_pitch.hpp"

#include <algorithm>
#include <cmath>

#include "core/helpers/lookup.hpp"
#include "core/media/probe.hpp"
#include "core/process/child.hpp"
#include "core/process/failure.hpp"
#include "core/records/srt.hpp"
#include "core/text/numbers.hpp"
#include "core/text/white_space.hpp"
#include "core/voice/pitch.hpp"

namespace core::voice {

namespace {

constexpr std::size_t lines_per_speaker = 6;
constexpr float longest_piece_s = 6.0f;
// 640 samples are 40 ms at 16 kHz; the hop of 320 makes neighbouring frames overlap by half.
constexpr std::size_t frame = 640;
// One frame plus last_lag (640 + 246), so a frame shifted by the longest lag still lies inside the
// window. Change the three together.
constexpr std::size_t window = 886;
constexpr std::size_t hop = 320;
// Mean square on the 16-bit scale: 40000 is an RMS level of 200.
constexpr float energy_floor = 40000.0f;
// A lag is a pitch period in samples: 45 is 16000 / 45, about 356 Hz, and 246 is about 65 Hz,
// which bounds the pitches that can be found.
constexpr std::size_t first_lag = 45;
constexpr std::size_t last_lag = 246;
constexpr float peak_floor = 0.6f;
constexpr float near_peak = 0.9f;
constexpr std::size_t values_needed = 25;
constexpr float female_from_hz = 160.0f;
constexpr float sample_rate = 16000.0f;

// The times are unsigned: without the test, a cue that ends before it starts would wrap to a huge
// length and be sorted first.
std::uint64_t pick_length(const SexPick& pick) { return pick.second > pick.first ? pick.second - pick.first : 0; }

}  // namespace

Result<SexPicks> voice_sex_pick_cues(const std::filesystem::path& cue_file) {
    auto cues = records::read_srt_cues(cue_file);
    if (!cues) return fail(std::move(cues).error());
    SexPicks picks;
    for (const records::Cue& cue : *cues) picks[records::speaker_key(cue.speaker)].emplace_back(cue.start_ms, cue.end_ms);
    for (auto& [tag, list] : picks)
        std::stable_sort(list.begin(), list.end(),
                         [](const SexPick& a, const SexPick& b) { return pick_length(a) > pick_length(b); });
    return picks;
}

float sex_piece_seconds(const SexPick& pick) {
    return std::min(static_cast<float>(pick_length(pick)) / 1000.0f, longest_piece_s);
}

std::string seconds_arg(double seconds) { return text::fixed_decimals(seconds, 3); }

// Sound shorter than one window gives no pitch at all; a full 6 s piece, 96000 samples, gives at
// most 298 values.
std::vector<float> pitch_track_f0(std::span<const std::int16_t> samples) {
    std::vector<float> v(samples.begin(), samples.end());
    std::vector<float> pitches;
    for (std::size_t s = 0; s + window <= v.size(); s += hop) {
        const std::span<const float> at(v.data() + s, window);
        float e0 = 0;
        for (std::size_t j = 0; j < frame; ++j) e0 += at[j] * at[j];
        if (e0 / static_cast<float>(frame) < energy_floor) continue;
        const std::vector<float> r = lag_correlations(at, frame, e0, first_lag, last_lag);
        const float peak = std::max(*std::max_element(r.begin(), r.end()), 0.0f);
        if (peak < peak_floor) continue;
        // A steady voice also correlates at multiples of its period, so the highest peak may sit
        // an octave too low. Taking the first lag within 90% of the peak, then climbing to its
        // local top, prefers the true period: at 200 Hz lags 80, 160 and 240 all match, and i = 35
        // gives 16000 / 80 = 200. The first loop needs no bound because the peak itself ends it.
        std::size_t i = 0;
        while (r[i] < near_peak * peak) ++i;
        while (i + 1 < r.size() && r[i + 1] > r[i]) ++i;
        pitches.push_back(sample_rate / static_cast<float>(first_lag + i));
    }
    return pitches;
}

std::optional<records::SexGuess> sex_from_pitches(std::vector<float> pitches) {
    if (pitches.size() < values_needed) return std::nullopt;
    std::sort(pitches.begin(), pitches.end(), [](float a, float b) { return std::isless(a, b); });
    // With an even count this is the upper of the two middle values: of 26, the 14th.
    const float median = pitches[pitches.size() / 2];
    records::SexGuess guess;
    // Decided before rounding: lag 100 is exactly 160 Hz and female, lag 101 is 158.4 Hz and male,
    // stored as 158.
    guess.gender = median >= female_from_hz ? "female" : "male";
    guess.hz = static_cast<std::uint32_t>(std::lround(median));
    return guess;
}

Result<records::SexGuesses> voice_sex_by_pitch(const std::filesystem::path& cue_file,
                                               const std::filesystem::path& media,
                                               const jobs::ControlReceiver& control) {
    auto picks = voice_sex_pick_cues(cue_file);
    if (!picks) return fail(std::move(picks).error());
    // Left to itself, ffmpeg hears the marked track with the most channels, not always the film's sound.
    const media::SoundTrack sound = media::probe_tracks_or_first(media).sound;
    records::SexGuesses guesses;
    for (const auto& [tag, list] : *picks) {
        // Pooled over the speaker's lines, so that short lines can reach the 25 values together.
        std::vector<float> pitches;
        for (std::size_t i = 0; i < list.size() && i < lines_per_speaker; ++i) {
            auto ffmpeg = helpers::find_helper("ffmpeg");
            if (!ffmpeg) return fail(std::move(ffmpeg).error());
            process::ChildRun run;
            run.program = *ffmpeg;
            // -ss and -t stand before -i, so they apply to the input: ffmpeg seeks to the line
            // instead of decoding the film up to it.
            run.args = {"-nostdin", "-v", "error", "-ss", seconds_arg(static_cast<double>(list[i].first) / 1000.0),
                        "-t", seconds_arg(sex_piece_seconds(list[i])), "-i", media.string()};
            for (std::string& arg : media::sound_map_args(sound)) run.args.push_back(std::move(arg));
            for (const char* arg : {"-vn", "-ac", "1", "-ar", "16000", "-f", "s16le", "-"})
                run.args.emplace_back(arg);
            run.control = control;
            auto exit = process::run_child(run);
            if (!exit) return fail(std::move(exit).error());
            if (!exit->success())
                return fail(process::helper_failure("ffmpeg", *exit));
            const std::string& bytes = exit->stdout_bytes;
            // An odd last byte is dropped. Each sample is joined low byte first, whatever the
            // host's byte order, and through unsigned char so that a negative low byte cannot
            // spoil the high one: 0x38 0xFF gives 0xFF38, which is -200.
            std::vector<std::int16_t> samples(bytes.size() / 2);
            for (std::size_t k = 0; k < samples.size(); ++k)
                samples[k] = static_cast<std::int16_t>(static_cast<std::uint16_t>(
                    static_cast<unsigned char>(bytes[2 * k]) | (static_cast<unsigned char>(bytes[2 * k + 1]) << 8)));
            const std::vector<float> found = pitch_track_f0(samples);
            pitches.insert(pitches.end(), found.begin(), found.end());
        }
        if (auto guess = sex_from_pitches(std::move(pitches))) guesses.emplace(tag, std::move(*guess));
    }
    return guesses;
}

}  // namespace core::voice
