/*
 * Builds a generateContent request for a batch of lines, sends it, and turns the reply back into
 * numbered lines. Sending and reading are separate steps: gemini_translate goes through
 * gemini_generate_content and hands back the raw body of a 2xx reply, and parse_lines_reply takes
 * such bytes through gemini_reply_text_checked. A caller can therefore keep the reply before it is
 * read. Failures while sending become sentences for the user, with a pause kept apart from them,
 * and nothing is held between calls.
 */
#include "core/engines/gemini_translate.hpp"

#include "core/engines/gemini.hpp"
#include "core/engines/stt_failures.hpp"
#include "core/gemini/content.hpp"
#include "core/http/client.hpp"
#include "core/http/status.hpp"
#include "core/json/json.hpp"
#include "core/records/gemini_reply.hpp"
#include "core/text/utf8.hpp"
#include "core/text/white_space.hpp"

namespace core::engines {

namespace {

// Wraps one text as [{"text": ...}], the shape that both the user content and the system
// instruction need for their parts.
json::JsonValue text_parts(std::string text) {
    json::Object part;
    part.set("text", json::JsonValue(std::move(text)));
    json::Array parts;
    parts.push_back(json::JsonValue(std::move(part)));
    return json::JsonValue(std::move(parts));
}

}  // namespace

json::JsonValue gemini_translate_body(const translate::TranslateRequest& request, std::string_view model) {
    // Only texts and numbers: the user content always writes.
    json::Object user;
    // The user content is a JSON document of its own, written out and carried as a string in one
    // text part; the body around it is serialized separately when it is sent.
    user.set("parts", text_parts(*json::to_compact_json(translate::translate_user_content(request))));
    user.set("role", json::JsonValue("user"));
    json::Array contents;
    contents.push_back(json::JsonValue(std::move(user)));

    json::Object config;
    // The schema asks for the form that parse_lines_reply reads back, so the two have to change
    // together.
    config.set("responseJsonSchema", translate::lines_schema());
    config.set("responseMimeType", json::JsonValue("application/json"));
    // The test looks at the start of the name: "gemini-2.5-flash" goes without thinkingConfig,
    // while "gemini-3-pro" gets the LOW level.
    if (!model.starts_with("gemini-2")) {
        json::Object thinking;
        thinking.set("thinkingLevel", json::JsonValue("LOW"));
        config.set("thinkingConfig", json::JsonValue(std::move(thinking)));
    }
    json::Object system;
    system.set("parts", text_parts(translate::translate_system_prompt(request)));

    json::Object body;
    body.set("contents", json::JsonValue(std::move(contents)));
    body.set("generationConfig", json::JsonValue(std::move(config)));
    body.set("systemInstruction", json::JsonValue(std::move(system)));
    return json::JsonValue(std::move(body));
}

// The same reading as the speech-to-text side's: one rule for every Gemini error body.
std::string gemini_error_message(std::string_view body_text) { return gemini_error_text(body_text); }

std::string gemini_translate_refusal(int status, std::string_view body_text, std::string_view model) {
    const std::string m = gemini_error_message(body_text);
    // A 400 counts as a key problem only when the message holds "API key" in exactly that case.
    // Other 400 replies fall through to the general sentence at the end, while 401 and 403 need no
    // such text.
    if ((status == 400 && m.find("API key") != std::string::npos) || status == 401 || status == 403)
        return "Gemini did not accept the key (" + m + "). Save a new key, then resume.";
    if (status == 404)
        return "Gemini does not know the model `" + std::string(model) + "` (" + m +
               "). Change the model in Settings, then resume.";
    if (status == 429)
        return "Gemini refused the run for now (" + m + "). Check your quota or wait a minute, then resume.";
    return "Gemini answered " + http::status_text(status) + " (" + m + "). Resume to try again.";
}

Result<std::string> gemini_translate(std::string_view root, std::string_view model,
                                     const translate::TranslateRequest& request, const jobs::ControlReceiver& control) {
    return gemini_generate_content(root, model, gemini_translate_body(request, model), control);
}

Result<std::string> gemini_generate_content(std::string_view root, std::string_view model, const json::JsonValue& request,
                                            const jobs::ControlReceiver& control,
                                            std::optional<std::chrono::milliseconds> time_limit) {
    http::Request post;
    post.method = "POST";
    post.url = std::string(root) + "/models/" + std::string(model) + ":generateContent";
    // The body is written before the key is looked up, so a request that cannot be serialized
    // fails without reading the key.
    auto body = json::to_compact_json(request);
    if (!body) return fail(CoreError::json(std::move(body).error()));
    post.body = std::move(body).value();
    auto key = gemini_key();
    if (!key) return fail(std::move(key).error());
    post.headers = {{"x-goog-api-key", std::move(key).value()}, {"content-type", "application/json"}};
    post.time_limit = time_limit;
    // A batch of translated lines is a few kB; the sex guess and the choice of frames less.
    constexpr std::uint64_t reply_limit = 50'000'000;
    post.max_body_bytes = reply_limit;

    // No retry: a pause, or the time limit when there is one, is the only thing that ends the wait.
    auto reply = http::exchange(post, control);
    // A pause has to leave as CoreError::paused and not as a message, or the caller could not tell
    // it from a failure. Further down, answered separates a reply that broke off midway from a
    // service that was not reached, since the two need different advice.
    if (!reply) {
        const http::Failure& failure = reply.error();
        if (failure.kind == http::Failure::Kind::Paused) return fail(CoreError::paused());
        if (failure.kind == http::Failure::Kind::TooLarge)
            return fail(CoreError::message(http::too_large_sentence("Gemini", failure)));
        if (failure.answered)
            return fail(CoreError::message("The reply from Gemini was cut off: " + failure.reason +
                                           ". Resume to try again."));
        return fail(CoreError::message("Could not reach Gemini: " + failure.reason +
                                       ". Check the connection, then resume."));
    }
    // The 2xx body is moved out as received. A refusal's body is made valid UTF-8 first, because
    // its text ends up inside a sentence.
    if (reply->status >= 200 && reply->status <= 299) return std::move(reply->body);
    return fail(CoreError::message(gemini_translate_refusal(reply->status, text::lossy_utf8(reply->body), model)));
}

Result<std::string> gemini_reply_text_checked(std::string_view bytes) {
    auto reply = records::read_gemini_reply(bytes);
    if (!reply) return fail(CoreError::json(std::move(reply).error()));
    if (reply->candidates.empty()) {
        const auto& feedback = reply->prompt_feedback;
        const std::string reason =
            feedback && feedback->block_reason ? *feedback->block_reason : std::string("no answer");
        return fail(CoreError::message("Gemini gave no answer (" + reason + ")"));
    }
    const records::gemini::Candidate& first = reply->candidates.front();
    // Tested before the content, because a reply cut at the limit can still hold text that would
    // pass for a whole answer. Other finish reasons go on to the content.
    if (first.finish_reason && *first.finish_reason == "MAX_TOKENS")
        return fail(CoreError::message("the reply was cut off at the length limit"));
    // A candidate without content gives an empty text and no error here, so a caller that needs an
    // answer has to deal with the empty text.
    if (!first.content) return std::string();
    return gemini::reply_text_without_thoughts(first.content->parts);
}

Result<ReplyLines> parse_lines_reply(std::string_view bytes) {
    auto text = gemini_reply_text_checked(bytes);
    if (!text) return fail(std::move(text).error());
    auto lines = records::parse_lines_json_text(text::trim_white_space(*text));
    if (!lines)
        return fail(CoreError::message("the reply was not the JSON asked for (" + lines.error().text() + ")"));
    ReplyLines pairs;
    pairs.reserve(lines->lines.size());
    // The numbers are not compared with the cues asked for: an answer numbered 3, 3, 9 comes out
    // as 3, 3, 9, and the caller has to settle repeats, gaps and strays.
    for (records::LineOut& line : lines->lines) pairs.emplace_back(line.n, std::move(line.km));
    return pairs;
}

}  // namespace core::engines
