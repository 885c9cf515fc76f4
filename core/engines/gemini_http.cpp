#include "core/engines/gemini_http.hpp"

#include "core/engines/env_address.hpp"
#include "core/engines/gemini.hpp"
#include "core/engines/stt_failures.hpp"
#include "core/http/status.hpp"
#include "core/json/json.hpp"
#include "core/text/case.hpp"

namespace core::engines {

Result<GeminiClient> gemini_stt_client() {
    if (auto address = address_from_env("MORV_GEMINI_STT_URL"))
        return GeminiClient{std::move(*address), std::string(test_server_key)};
    auto key = gemini_key();
    if (!key) return fail(std::move(key).error());
    return GeminiClient{std::string(gemini_host), std::move(key).value()};
}

std::string gemini_status_message(int status, std::string_view body_text) {
    const std::string detail = gemini_error_text(body_text);
    if ((status == 400 || status == 401 || status == 403) &&
        text::lower_case(detail).find("api key") != std::string::npos)
        return "Gemini did not accept the key (" + detail + "). Save a new key, then resume.";
    if (status == 402 || status == 429)
        return "Gemini refused the run (" + detail + "). Check your plan's quota or balance, then resume.";
    return "Gemini answered " + http::status_text(status) + " (" + detail + "). Resume to try again.";
}

Result<http::Response> response_text(const http::Request& request, const jobs::ControlReceiver& control) {
    auto reply = http::exchange(request, control);
    if (!reply) {
        const http::Failure& failure = reply.error();
        if (failure.kind == http::Failure::Kind::Paused) return fail(CoreError::paused());
        if (failure.kind == http::Failure::Kind::File) return fail(http::to_core_error(failure));
        // The status comes first: an error body that broke off is an empty one.
        if (failure.answered && failure.status && (*failure.status < 200 || *failure.status > 299))
            return fail(CoreError::message(gemini_status_message(*failure.status, "")));
        if (failure.answered)
            return fail(CoreError::message("The reply from Gemini was cut off: " + failure.reason + ". Resume to try again."));
        return fail(CoreError::message("Could not reach Gemini: " + failure.reason + ". Check the connection, then resume."));
    }
    if (reply->status >= 200 && reply->status <= 299) return std::move(reply).value();
    return fail(CoreError::message(gemini_status_message(reply->status, http::response_text(*reply))));
}

Result<json::JsonValue> gemini_reply_text(const http::Request& request, const jobs::ControlReceiver& control) {
    auto reply = response_text(request, control);
    if (!reply) return fail(std::move(reply).error());
    auto value = json::json_value_from_str(http::read_response_bytes(*reply));
    if (!value) return fail(CoreError::json(std::move(value).error()));
    return std::move(value).value();
}

Result<json::JsonValue> gemini_art_send(const http::Request& request, const jobs::ControlReceiver& control) {
    return gemini_reply_text(request, control);
}

}  // namespace core::engines
