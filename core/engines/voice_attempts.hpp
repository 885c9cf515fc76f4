#pragma once
// The attempts of a cloud voice engine: up to three sends of one request, 2 s and then 4 s apart
// when the service could not be reached or was busy, each answer judged by the engine itself.

#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "core/http/client.hpp"
#include "core/jobs/control.hpp"
#include "core/voice/speak.hpp"

namespace core::engines {

/// Try again after this failure, which becomes the message should no attempt be left.
struct TryAgain {
    std::string message;
};

/// What an engine makes of a whole reply: its audio, another try, or the end of the line's call.
using Verdict = std::variant<std::string, TryAgain, voice::SpeakError>;

/// How one cloud voice service is asked and what its replies mean.
struct VoiceService {
    std::string_view name;       // in "Could not reach {}: {}" ("Azure Speech", "Kiri TTS")
    std::string_view short_name; // in "The audio from {} was cut off" ("Azure", "Kiri")
    std::function<Verdict(const http::Response&)> judge;
};

/// Tells whether a reply may hold a clip: its type is audio, application/octet-stream or not
/// given. A portal's page or a JSON note sent with a 2xx status is no clip.
bool may_be_audio(const http::Response& reply);

/// The most sends of one line.
inline constexpr int voice_attempts = 3;

/// Sends the request until the service's judge gives audio or an end, waiting 2 s before the
/// second send and 4 s before the third through `wait`. A reply that breaks off fails the line
/// whatever its status, and so does a 2xx reply whose type is not audio (`may_be_audio`); one
/// longer than a clip can be stops the job with the too-large sentence; after the last retried
/// failure the job stops with "{}. Resume to try again; voiced cues are kept.". A pause, during a
/// send or a wait, ends with Core(Paused).
voice::SpeakResult speak_with_attempts(http::Request request, const VoiceService& service,
                                       const jobs::ControlReceiver& control, const voice::PauseWait& wait);

}  // namespace core::engines
