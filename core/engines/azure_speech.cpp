/*
 * Turns one line of text into WAV audio through Azure's text-to-speech service. speak_azure drives
 * the rest: it has the endpoint function check the region, reads the saved key, builds the SSML
 * body, and hands the request to speak_with_attempts together with a function that judges replies.
 * The SSML is built from the inside out, with xml_escape applied in azure_prosody_wrap and its
 * result placed in azure_ssml. A failed region check or key read ends the call before a request is
 * built.
 */
#include "core/engines/azure_speech.hpp"

#include <algorithm>
#include <cmath>

#include "core/engines/saved_key.hpp"
#include "core/engines/voice_attempts.hpp"
#include "core/text/chars.hpp"
#include "core/text/numbers.hpp"
#include "core/text/utf8.hpp"
#include "core/text/white_space.hpp"

namespace core::engines {

using voice::SpeakError;

Result<std::string> azure_endpoint(std::string_view region) {
    // An empty range satisfies all_of, so emptiness is tested separately. With dots, slashes and
    // colons left out, the id stays a single label of the host name: southeastasia passes,
    // SoutheastAsia is refused.
    const bool valid = !region.empty() && std::all_of(region.begin(), region.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
    if (!valid)
        return fail(CoreError::message("`" + std::string(region) +
                                       "` is not an Azure region id (for example southeastasia). Fix it in Settings."));
    return "https://" + std::string(region) + ".tts.speech.microsoft.com";
}

std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // The input is read once and the output is never scanned again, so the ampersand of an entity
    // just written cannot be escaped a second time. The UTF-8 bytes of Khmer letters match no case
    // and pass through unchanged.
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string azure_prosody_wrap(std::string_view text, float pace, std::int8_t pitch_st) {
    std::string line(text);
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::string escaped = xml_escape(line);
    std::string attributes;
    // A pace this close to 1 would print as 1.00, so the attribute is dropped. Pace 1.25 with
    // pitch -2 gives rate 1.25 and pitch -2st.
    if (std::fabs(pace - 1.0f) > 0.004f) {
        // Two decimals of the pace's exact value, a tie going to the even digit.
        attributes += " rate=\"" + text::fixed_decimals(static_cast<double>(pace), 2) + "\"";
    }
    // The plus sign is added by hand because to_string writes only a minus, and SSML takes a
    // signed value as a change relative to the voice's own pitch.
    if (pitch_st != 0)
        attributes += " pitch=\"" + std::string(pitch_st > 0 ? "+" : "") + std::to_string(pitch_st) + "st\"";
    if (attributes.empty()) return escaped;
    return "<prosody" + attributes + ">" + escaped + "</prosody>";
}

std::string azure_ssml(std::string_view text, std::string_view voice, float pace, std::int8_t pitch_st) {
    return "<speak version=\"1.0\" xmlns=\"http://www.w3.org/2001/10/synthesis\" xml:lang=\"km-KH\"><voice name=\"" +
           xml_escape(voice) + "\">" + azure_prosody_wrap(text, pace, pitch_st) + "</voice></speak>";
}

voice::SpeakResult speak_azure(std::string_view region, std::string_view text, std::string_view voice, float pace,
                               std::int8_t pitch_st, const jobs::ControlReceiver& control,
                               const voice::PauseWait& wait, const AzureEndpointFor& endpoint) {
    auto base = endpoint(region);
    if (!base) return fail(SpeakError::core(std::move(base).error()));
    auto key = saved_key(keys::KeyId::azure_speech,
                         "No Azure Speech key is saved. Add it on this screen or in Settings, then resume.");
    if (!key) return fail(SpeakError::core(std::move(key).error()));

    http::Request request;
    request.method = "POST";
    request.url = *base + "/cognitiveservices/v1";
    request.headers = {{"Ocp-Apim-Subscription-Key", *key},
                       {"Content-Type", "application/ssml+xml"},
                       {"X-Microsoft-OutputFormat", "riff-48khz-16bit-mono-pcm"},
                       {"User-Agent", "morvell"}};
    request.body = azure_ssml(text, voice, pace, pitch_st);

    const std::string region_id(region);
    // The reply body is the audio on success, and TryAgain asks for another attempt. A refused key
    // is an error at once, since the same key would be sent again.
    const VoiceService service{"Azure Speech", "Azure", [&](const http::Response& reply) -> Verdict {
        const int status = reply.status;
        const std::string code = std::to_string(status);
        if (status >= 200 && status <= 299) return reply.body;
        if (status == 401 || status == 403)
            return SpeakError::core(CoreError::message("Azure did not accept the key for region " + region_id +
                                                       " (" + code +
                                                       "). Check the key and the region in Settings, then resume."));
        if (status == 429 || (status >= 500 && status <= 599))
            return TryAgain{"Azure answered " + code + " (busy or over the quota)"};
        // The body is made valid UTF-8 before the cut, so the 160 counts characters and cannot
        // split one.
        const std::string body = text::lossy_utf8(reply.body);
        const std::string excerpt(text::trim_white_space(text::first_chars(body, 160)));
        return SpeakError::line_failed("Azure refused this line (" + code + ": " + excerpt + ").");
    }};
    return speak_with_attempts(request, service, control, wait);
}

}  // namespace core::engines
