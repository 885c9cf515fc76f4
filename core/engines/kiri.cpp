/*
 * Speaks one line of text through the Kiri TTS service. speak_kiri checks the length, finds the
 * address and key, builds one request and passes it to speak_with_attempts together with a
 * function that judges a reply. That function sorts replies into audio, errors of the whole run,
 * errors of this line, a busy service and failures worth another try, with kiri_error_text
 * supplying the reason.
 */
#include "core/engines/kiri.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/engines/env_address.hpp"
#include "core/engines/saved_key.hpp"
#include "core/engines/voice_attempts.hpp"
#include "core/json/json.hpp"
#include "core/text/chars.hpp"
#include "core/text/utf8.hpp"
#include "core/text/white_space.hpp"

namespace core::engines {

using voice::SpeakError;

Result<KiriEndpoint> kiri_endpoint_and_key() {
    // The address from the environment comes with the test key, so the saved key is not sent to a
    // server named there.
    if (auto address = address_from_env("MORV_KIRI_URL"))
        return KiriEndpoint{std::move(*address), std::string(test_server_key)};
    auto key = saved_key(keys::KeyId::kiri,
                         "No Kiri TTS key is saved. Add it on this screen or in Settings, then resume.");
    if (!key) return fail(std::move(key).error());
    return KiriEndpoint{std::string(kiri_root), std::move(*key)};
}

json::JsonValue kiri_request_body(std::string_view text, std::string_view voice, float pace) {
    std::string line(text);
    // The swap is one character for one, so the length checked in speak_kiri still holds for the
    // text that is sent.
    std::replace(line.begin(), line.end(), '\n', ' ');
    json::Object body;
    body.set("input", std::move(line));
    body.set("model", "kiritts");
    body.set("response_format", "wav");
    // Paces close to 1 leave the member out. Rounding is done as a double because a float such as
    // 1.1f widens to about 1.10000002, which would otherwise go into the JSON; 1.237 is sent as
    // 1.24.
    if (std::fabs(pace - 1.0f) > 0.004f)
        body.set("speed", std::round(static_cast<double>(pace) * 100.0) / 100.0);
    body.set("voice", std::string(voice));
    return body;
}

std::string kiri_error_text(std::string_view body) {
    auto parsed = json::json_value_from_str(body);
    // A body that is not JSON becomes a null value, which holds none of the members looked for, so
    // the raw text below serves as the reason.
    const json::JsonValue value = parsed ? std::move(*parsed) : json::JsonValue();
    auto string_at = [&](std::initializer_list<std::string_view> path) -> const std::string* {
        const json::JsonValue* at = &value;
        for (std::string_view key : path) {
            at = at->find(key);
            if (!at) return nullptr;
        }
        return at->is_string() ? &at->as_string() : nullptr;
    };
    // A detail that is an object fails the string test and lets detail.message be tried next. The
    // first string found wins even when it is empty. The pointers point into value, which must
    // outlive this loop.
    for (const std::string* found : {string_at({"detail"}), string_at({"detail", "message"}),
                                     string_at({"error", "message"})})
        if (found) return std::string(text::trim_white_space(*found));
    const std::string lossy = text::lossy_utf8(body);
    return std::string(text::trim_white_space(text::first_chars(lossy, 160)));
}

voice::SpeakResult speak_kiri(std::string_view text, std::string_view voice, float pace,
                              const jobs::ControlReceiver& control, const voice::PauseWait& wait) {
    const std::size_t chars = text::char_count(text);
    // Counted in characters, not bytes, as Khmer letters take three bytes each in UTF-8. A line of
    // 4096 passes; one of 4097 fails before a key is looked up or a request is made.
    if (chars > kiri_max_chars)
        return fail(SpeakError::line_failed("This line has " + std::to_string(chars) + " characters; Kiri takes at most " +
                                            std::to_string(kiri_max_chars) + " per request. Split the cue."));
    auto endpoint = kiri_endpoint_and_key();
    if (!endpoint) return fail(SpeakError::core(std::move(endpoint).error()));

    http::Request request;
    request.method = "POST";
    request.url = endpoint->base + "/audio/speech";
    request.headers = {{"Authorization", "Bearer " + endpoint->key}};
    if (auto set = http::set_json_body(request, kiri_request_body(text, voice, pace)); !set)
        return fail(SpeakError::core(std::move(set).error()));

    // The order of the tests matters: 401 has a fixed sentence and needs no reason, and 429 must
    // be split before the general refusal at the end, which takes what is left, such as 400 or
    // 404.
    const VoiceService service{"Kiri TTS", "Kiri", [](const http::Response& reply) -> Verdict {
        const int status = reply.status;
        const std::string code = std::to_string(status);
        if (status >= 200 && status <= 299) return reply.body;
        if (status == 401)
            return SpeakError::core(
                CoreError::message("Kiri did not accept the key (401). Check it in Settings, then resume."));
        const std::string reason = kiri_error_text(reply.body);
        if (status == 403)
            return SpeakError::core(CoreError::message("Kiri refused the key (403: " + reason +
                                                       "). API access needs the Starter plan or higher."));
        if (status == 429) {
            // The search runs on a lowered copy, so "Credits" matches too while the busy message
            // keeps the original spelling. The unsigned char parameter is needed because
            // std::tolower is undefined for negative values, which UTF-8 bytes can give as plain
            // char.
            std::string lower = reason;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (lower.find("credit") != std::string::npos)
                return SpeakError::core(CoreError::message(
                    "Your Kiri plan's monthly credits are used up. Voiced cues are kept; resume once the credits "
                    "reset or the plan is raised."));
            return SpeakError::busy("Kiri's rate limit is reached (" + reason +
                                    "). Its limits are 100 lines a minute, 1,000 an hour and 5,000 a day");
        }
        if (status >= 500 && status <= 599) return TryAgain{"Kiri answered " + code + " (" + reason + ")"};
        return SpeakError::line_failed("Kiri refused this line (" + code + ": " + reason + ").");
    }};
    return speak_with_attempts(request, service, control, wait);
}

}  // namespace core::engines
