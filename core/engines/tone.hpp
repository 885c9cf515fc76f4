#pragma once
// The test tone voice engine: a sine tone as long as the line is, pitched by the speaker, made
// by ffmpeg on this computer, so a voice job runs end to end without any service.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/jobs/control.hpp"
#include "core/voice/speak.hpp"

namespace core::engines {

/// Returns ffmpeg's source for a line's tone: 75 ms per character that is not white space, over
/// the pace, at least 0.2 s; 150 Hz (240 Hz for a voice naming Sreymom) moved by the pitch.
std::string tone_source(std::string_view text, std::string_view voice, float pace, std::int8_t pitch_st);

/// Speaks a line as a tone: waits MORV_FIXTURE_DELAY_MS through `wait`, fails a line holding
/// "#fail", then answers a 48 kHz mono 16-bit WAV file of ffmpeg's samples.
voice::SpeakResult speak_tone(std::string_view text, std::string_view voice, float pace, std::int8_t pitch_st,
                              const jobs::ControlReceiver& control, const voice::PauseWait& wait);

}  // namespace core::engines
