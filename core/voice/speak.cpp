/*
 * Sends a line to the engine its request names and holds the small rules that depend on the
 * engine: billing, display name, failure sentence and retry wait. The choice is made by the
 * variant's type, in voice_speak. Its callers normally hold it as the function speak_with_state
 * returns, which carries the shared engine state along.
 */
#include "core/voice/speak.hpp"

#include <algorithm>
#include <variant>

#include "core/engines/azure_speech.hpp"
#include "core/engines/kiri.hpp"
#include "core/engines/tone.hpp"
#include "core/engines/voice_state.hpp"
#include "core/text/chars.hpp"
#include "core/text/white_space.hpp"

namespace core::voice {

bool wait_or_pause(const jobs::ControlReceiver& control, std::chrono::milliseconds wait) {
    return control.wait_for_pause(wait);
}

SpeakResult voice_speak(const SpeakRequest& request, const jobs::ControlReceiver& control, const PauseWait& wait,
                        engines::VoiceEngineState& state) {
    // Tested before the engine is chosen, so a job already asked to pause sends no request.
    if (control.pause_requested()) return fail(SpeakError::core(CoreError::paused()));
    const auto& r = request;
    if (const auto* azure = std::get_if<records::AzureVoice>(&r.engine))
        return engines::speak_azure(azure->region, r.text, r.voice, r.pace, r.pitch_st, control, wait);
    if (std::holds_alternative<records::KiriVoice>(r.engine))
        return engines::speak_kiri(r.text, r.voice, r.pace, control, wait);
    if (std::holds_alternative<records::FixtureVoice>(r.engine))
        return engines::speak_tone(r.text, r.voice, r.pace, r.pitch_st, control, wait);
    // Whatever the tests above let through is taken as VoxCPM, so a new engine kind needs its own
    // branch before this. Pace, pitch and the wait are not passed on here.
    const bool local = std::holds_alternative<records::VoxcpmLocalVoice>(r.engine);
    return engines::voxcpm_speak(local, r.text, r.voice, state, control);
}

Speak speak_with_state(std::shared_ptr<engines::VoiceEngineState> state) {
    // The function owns a share of the state, which therefore lives as long as any copy of the
    // function; the copies all use the same one. The pointer must not be null.
    return [state = std::move(state)](const SpeakRequest& request, const jobs::ControlReceiver& control,
                                      const PauseWait& wait) { return voice_speak(request, control, wait, *state); };
}

std::uint64_t billed_chars(const records::VoiceChoice& engine, std::string_view text, float pace,
                           std::int8_t pitch_st) {
    if (std::holds_alternative<records::AzureVoice>(engine) || std::holds_alternative<records::FixtureVoice>(engine))
        return text::char_count(engines::azure_prosody_wrap(text, pace, pitch_st));
    return text::char_count(text::trim_white_space(text));
}

std::string_view engine_display_name(const records::VoiceChoice& engine) {
    if (std::holds_alternative<records::AzureVoice>(engine)) return "Azure Speech";
    if (std::holds_alternative<records::KiriVoice>(engine)) return "Kiri TTS";
    if (std::holds_alternative<records::VoxcpmVoice>(engine)) return "VoxCPM2";
    if (std::holds_alternative<records::VoxcpmLocalVoice>(engine)) return "VoxCPM2 on this computer";
    return "the test engine";
}

std::string not_audio_text(std::string_view engine) {
    std::string sentence(engine);
    // Only an ASCII small letter is raised: "the test engine" becomes "The test engine", while
    // "Kiri TTS" stays as it is.
    if (!sentence.empty() && sentence[0] >= 'a' && sentence[0] <= 'z')
        sentence[0] = static_cast<char>(sentence[0] - 'a' + 'A');
    return sentence + " answered with something that is not audio.";
}

std::uint32_t voice_retry_wait_s(std::uint32_t attempt) {
    // Multiplied in 64 bits so that a large attempt cannot wrap before the clamp. Attempt 0 gives
    // 15, attempt 3 gives 45, and attempt 5 would give 75 but is held at 60.
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(15ull * attempt, 15, 60));
}

}  // namespace core::voice
