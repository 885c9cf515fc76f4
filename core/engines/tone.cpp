/*
 * Makes a line's audio by having ffmpeg generate a sine tone: tone_source writes the generator's
 * description, and speak_tone waits, runs ffmpeg on it and puts a WAV header before the samples.
 */
#include "core/engines/tone.hpp"

#include <cmath>

#include "core/engines/fixture.hpp"
#include "core/helpers/lookup.hpp"
#include "core/process/child.hpp"
#include "core/process/failure.hpp"
#include "core/text/numbers.hpp"
#include "core/text/white_space.hpp"
#include "core/voice/wav.hpp"

namespace core::engines {

using voice::SpeakError;

std::string tone_source(std::string_view text, std::string_view voice, float pace, std::int8_t pitch_st) {
    // Ten characters at pace 1 give 0.75 s, at pace 2 0.375 s; two at pace 1 would give 0.15 s and
    // are raised to 0.2.
    double seconds = static_cast<double>(text::count_non_white_space(text)) * 75.0 / 1000.0 / static_cast<double>(pace);
    if (!(seconds > 0.2)) seconds = 0.2;  // a NaN too
    const double base = voice.find("Sreymom") != std::string_view::npos ? 240.0 : 150.0;
    // Twelve semitones double the frequency: a pitch of 12 turns 150 Hz into 300, and -12 into 75.
    const double hertz = std::pow(2.0, pitch_st / 12.0) * base;
    return "sine=frequency=" + text::fixed_decimals(hertz, 1) + ":duration=" + text::fixed_decimals(seconds, 3) +
           ":sample_rate=48000";
}

voice::SpeakResult speak_tone(std::string_view text, std::string_view voice, float pace, std::int8_t pitch_st,
                              const jobs::ControlReceiver& control, const voice::PauseWait& wait) {
    // The wait comes before the "#fail" test, so a line told to fail takes its delay too and can
    // still be paused.
    if (wait(control, fixture_delay())) return fail(SpeakError::core(CoreError::paused()));
    if (text.find("#fail") != std::string_view::npos)
        return fail(SpeakError::line_failed("The test engine was told to fail this line."));
    auto ffmpeg = helpers::find_helper("ffmpeg");
    if (!ffmpeg) return fail(SpeakError::core(std::move(ffmpeg).error()));

    process::ChildRun run;
    run.program = *ffmpeg;
    // Asks for bare samples on standard output; their number is known once ffmpeg has ended.
    run.args = {"-v",  "error", "-nostdin", "-f", "lavfi", "-i",        tone_source(text, voice, pace, pitch_st),
                "-ac", "1",     "-f",       "s16le", "-c:a", "pcm_s16le", "pipe:1"};
    run.control = control;
    auto exit = process::run_child(run);
    if (!exit) return fail(SpeakError::core(std::move(exit).error()));
    if (!exit->success())
        return fail(SpeakError::core(process::helper_failure("ffmpeg", *exit)));
    // Each mono sample is two bytes: 0.2 s at 48000 Hz is 9600 samples in 19200 bytes. wav_header
    // is told nothing but this count, so the format asked of ffmpeg must stay the one it writes.
    const auto samples = static_cast<std::uint32_t>(exit->stdout_bytes.size() / 2);
    return voice::wav_header(samples) + exit->stdout_bytes;
}

}  // namespace core::engines
