#pragma once
// The one door to the voice engines: a line, a voice, its pace and pitch in; the engine's audio
// file out, or one of three failures that the voice step treats apart. Also the wait that every
// pause of the voice side goes through, so that a test can stand in for the clock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/jobs/control.hpp"
#include "core/library/read_file.hpp"
#include "core/records/voice_draft.hpp"

namespace core::engines {
struct VoiceEngineState;
}

namespace core::voice {

/// Why an engine gave no audio.
struct SpeakError {
    enum class Kind {
        line_failed,  // this line cannot be voiced (refused, too long, cut off): the cue fails
        busy,         // the service is busy or not answering for now: wait and ask again
        core,         // anything else (a key, credits, a helper missing, a pause): the job stops
    };
    Kind kind = Kind::core;
    std::string text;  // line_failed and busy: the reason (a busy one without a final full stop)
    CoreError error;   // core

    static SpeakError line_failed(std::string text) { return {Kind::line_failed, std::move(text), {}}; }
    static SpeakError busy(std::string text) { return {Kind::busy, std::move(text), {}}; }
    static SpeakError core(CoreError error) { return {Kind::core, {}, std::move(error)}; }
};

/// The audio file's bytes, in whatever format the engine sent, or why there are none.
using SpeakResult = Expected<std::string, SpeakError>;

/// The most bytes an engine's clip of one line may have, however it comes (a reply, a file a
/// helper wrote): the longest answer any service gives to one request, Azure's ten minutes, is
/// 58 MB at 48 kHz 16-bit mono.
inline constexpr std::uint64_t clip_limit = 64'000'000;

/// The same limit for a clip read back whole from a file (a saved sample, a cached or converted
/// clip).
inline constexpr library::FileLimit clip_file_limit{clip_limit, "a voice clip"};

/// One line to speak, with the values that also went into its cache key.
struct SpeakRequest {
    records::VoiceChoice engine;
    std::string text;  // trimmed
    std::string voice;
    float pace = 1.0f;
    std::int8_t pitch_st = 0;
};

/// Waits up to a duration or until the control asks for a pause; true when it did. The real one
/// is `wait_or_pause`; every wait of the voice side goes through one, so tests can replace it.
using PauseWait = std::function<bool(const jobs::ControlReceiver&, std::chrono::milliseconds)>;

/// Waits on the control itself (`ControlReceiver::wait_for_pause`).
bool wait_or_pause(const jobs::ControlReceiver& control, std::chrono::milliseconds wait);

/// An engine as the voice step calls it: the request, the part's control (a pause ends the call
/// with Core(Paused)) and the wait to use for any pause of its own.
using Speak = std::function<SpeakResult(const SpeakRequest&, const jobs::ControlReceiver&, const PauseWait&)>;

/// Speaks a line with the request's engine, chosen by its kind; the state is what the engines
/// share between lines and jobs.
SpeakResult voice_speak(const SpeakRequest& request, const jobs::ControlReceiver& control, const PauseWait& wait,
                        engines::VoiceEngineState& state);

/// Returns `voice_speak` over a shared state.
Speak speak_with_state(std::shared_ptr<engines::VoiceEngineState> state);

/// Returns the characters a line is billed for: for Azure and the test tone the line as the
/// SSML's voice element holds it (escapes and the prosody element count), for the others the
/// line trimmed of white space.
std::uint64_t billed_chars(const records::VoiceChoice& engine, std::string_view text, float pace,
                           std::int8_t pitch_st);

/// Returns the name of an engine in the voice step's notes: "Azure Speech", "Kiri TTS",
/// "VoxCPM2", "VoxCPM2 on this computer" or "the test engine".
std::string_view engine_display_name(const records::VoiceChoice& engine);

/// Returns the failure of a line whose answer holds no audio, naming the engine (capitalised at the
/// sentence's start): "Kiri TTS answered with something that is not audio."
std::string not_audio_text(std::string_view engine);

/// Returns the wait before the next try after a busy answer: 15 s times the attempt, from 15 to 60.
std::uint32_t voice_retry_wait_s(std::uint32_t attempt);

}  // namespace core::voice
