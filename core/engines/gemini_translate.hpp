#pragma once
// The Gemini translator: the request body, the one call to generateContent with its refusals in
// sentences, and the reading of a reply once it has been saved.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/jobs/control.hpp"
#include "core/json/value.hpp"
#include "core/translate/prompt.hpp"

namespace core::engines {

/// One cue number and its Khmer line, as a reply gave them (repeats and strays kept).
using ReplyLines = std::vector<std::pair<std::uint32_t, std::string>>;

/// Returns the generateContent body: contents, generationConfig (the answer schema, JSON, and a
/// low thinking level for models not named "gemini-2…"), systemInstruction.
json::JsonValue gemini_translate_body(const translate::TranslateRequest& request, std::string_view model);

/// Returns why Gemini refused a request: the `error.message` of its body, else its first 200
/// characters.
std::string gemini_error_message(std::string_view body_text);

/// Returns the sentence for a translate request Gemini answered with a status outside 200 to 299.
std::string gemini_translate_refusal(int status, std::string_view body_text, std::string_view model);

/// Sends one translate request to `root` (the v1beta root) with the saved key and answers the
/// body of a 2xx reply unchanged. A pause drops the request and answers Paused.
Result<std::string> gemini_translate(std::string_view root, std::string_view model,
                                     const translate::TranslateRequest& request, const jobs::ControlReceiver& control);

/// Sends a generateContent body to `root` (the v1beta root) with the saved key and answers the
/// body of a 2xx reply unchanged; other statuses are refused as `gemini_translate_refusal` says.
/// No time limit unless one is given: a pause drops the request and answers Paused.
Result<std::string> gemini_generate_content(std::string_view root, std::string_view model, const json::JsonValue& request,
                                            const jobs::ControlReceiver& control,
                                            std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

/// Returns the answer text of a generateContent reply: the first candidate's parts that are not
/// thoughts. No candidate, or a reply cut at the length limit, is an error.
Result<std::string> gemini_reply_text_checked(std::string_view bytes);

/// Reads a Gemini-form reply into its (cue number, Khmer) pairs, in answer order.
Result<ReplyLines> parse_lines_reply(std::string_view bytes);

}  // namespace core::engines
