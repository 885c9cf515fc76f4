/*
 * Sends one voice request until it yields audio, a final error or runs out of attempts. The
 * service's judge decides what a reply means: audio, an error that ends the line, or a message and
 * another try. Failing to reach the service also leads to another try, while a pause, an oversized
 * body or a broken-off reply ends the call at once.
 */
#include "core/engines/voice_attempts.hpp"

#include <chrono>

#include "core/text/case.hpp"
#include "core/text/white_space.hpp"

namespace core::engines {

using voice::SpeakError;
using voice::SpeakResult;

bool may_be_audio(const http::Response& reply) {
    const auto type = http::find_header(reply.headers, "Content-Type");
    if (!type) return true;
    // Parameters after a semicolon are cut off and case is ignored, so "Audio/MPEG; rate=1" counts
    // as "audio/mpeg". A missing or empty type gets the benefit of the doubt; "application/json"
    // does not.
    const std::string media =
        text::ascii_lower_case(text::trim_white_space(std::string_view(*type).substr(0, type->find(';'))));
    return media.empty() || media.starts_with("audio/") || media == "application/octet-stream";
}

SpeakResult speak_with_attempts(http::Request request, const VoiceService& service,
                                const jobs::ControlReceiver& control, const voice::PauseWait& wait) {
    request.max_body_bytes = voice::clip_limit;
    std::string last;
    for (int attempt = 0;; ++attempt) {
        // Tested before the wait, so the last failed try is reported without a further delay. By
        // then `last` holds that try's message.
        if (attempt == voice_attempts)
            return fail(SpeakError::core(CoreError::message(last + ". Resume to try again; voiced cues are kept.")));
        // The first try goes out at once; the second waits 2000 ms, the third 4000, doubling each
        // time. A true answer from the wait means a pause.
        if (attempt > 0 && wait(control, std::chrono::milliseconds(1000 << attempt)))
            return fail(SpeakError::core(CoreError::paused()));
        auto reply = http::exchange(request, control);
        if (!reply) {
            const http::Failure& failure = reply.error();
            if (failure.kind == http::Failure::Kind::Paused) return fail(SpeakError::core(CoreError::paused()));
            if (failure.kind == http::Failure::Kind::TooLarge)
                return fail(SpeakError::core(CoreError::message(http::too_large_sentence(service.name, failure))));
            if (failure.answered)
                return fail(SpeakError::line_failed("The audio from " + std::string(service.short_name) +
                                                    " was cut off (" + failure.reason + "). Retry this cue."));
            last = "Could not reach " + std::string(service.name) + ": " + failure.reason;
            continue;
        }
        Verdict verdict = service.judge(*reply);
        if (auto* audio = std::get_if<std::string>(&verdict)) {
            // Nothing of such a body is kept: it is no clip, and the line fails here.
            if (!may_be_audio(*reply))
                return fail(SpeakError::line_failed(voice::not_audio_text(service.name)));
            return std::move(*audio);
        }
        if (auto* error = std::get_if<SpeakError>(&verdict)) return fail(std::move(*error));
        last = std::move(std::get<TryAgain>(verdict).message);
    }
}

}  // namespace core::engines
