#pragma once
// The recorded-answer test engines: they answer from a file instead of a service, after the
// delay MORV_FIXTURE_DELAY_MS asks for, so that a test can pause a job while it waits.

#include <chrono>
#include <filesystem>
#include <string>

#include "core/error.hpp"
#include "core/jobs/control.hpp"
#include "core/translate/prompt.hpp"

namespace core::engines {

/// Returns the delay of MORV_FIXTURE_DELAY_MS: its whole value as unsigned decimal milliseconds
/// ("+" allowed), else 0 (unset, not UTF-8, a sign, a fraction, a blank, too large).
std::chrono::milliseconds fixture_delay();

/// Waits the delay, ending with Paused when the control asks meanwhile, then answers the
/// recorded file's bytes (Io when it cannot be read). Nothing is sent anywhere.
Result<std::string> fixture_transcribe(const std::filesystem::path& recorded, const jobs::ControlReceiver& control);

/// The test translator: waits the delay, reads the replay file (cue number to Khmer) for every
/// request, and answers a Gemini-form reply. Translate and closer take each asked cue's recorded
/// line, leaving out a cue the file lacks; shorter keeps the first 3/5 (plus one) of each current
/// Khmer line. Nothing is sent anywhere.
Result<std::string> fixture_translate(const std::filesystem::path& replay, const translate::TranslateRequest& request,
                                      const jobs::ControlReceiver& control);

}  // namespace core::engines
