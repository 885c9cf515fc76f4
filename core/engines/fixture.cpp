/*
 * Stands in for the transcription and translation services by answering from recorded files. Both
 * functions first wait out the configured delay, giving a pause the chance to end them before a
 * file is read. The transcription is returned as recorded, while the translation is assembled per
 * request and wrapped in the layers of a Gemini reply.
 */
#include "core/engines/fixture.hpp"

#include <cstdint>

#include "core/engines/env_address.hpp"
#include "core/engines/speech_to_text.hpp"
#include "core/json/json.hpp"
#include "core/library/read_file.hpp"
#include "core/records/step_texts.hpp"
#include "core/text/chars.hpp"
#include "core/text/utf8.hpp"
#include "core/translate/translator.hpp"

namespace core::engines {

std::chrono::milliseconds fixture_delay() {
    return milliseconds_from_env("MORV_FIXTURE_DELAY_MS", std::chrono::milliseconds(0));
}

Result<std::string> fixture_transcribe(const std::filesystem::path& recorded, const jobs::ControlReceiver& control) {
    if (control.wait_for_pause(fixture_delay())) return fail(CoreError::paused());
    return library::read_whole_file(recorded, transcription_reply_limit);
}

Result<std::string> fixture_translate(const std::filesystem::path& replay, const translate::TranslateRequest& request,
                                      const jobs::ControlReceiver& control) {
    if (control.wait_for_pause(fixture_delay())) return fail(CoreError::paused());
    auto bytes = library::read_whole_file(replay, translate::translation_reply_limit);
    if (!bytes) return fail(std::move(bytes).error());
    // Checked before parsing, so a file in another encoding is reported as a read error and not as
    // bad JSON.
    if (!text::valid_utf8(*bytes)) return fail(CoreError::io(std::make_error_code(std::errc::illegal_byte_sequence)));
    auto recorded = records::json_object_from_str(*bytes);
    if (!recorded) return fail(CoreError::json(std::move(recorded).error()));

    json::Array lines;
    for (const records::RequestLine& line : request.lines) {
        std::string km;
        // Shorter works from the Khmer in the request and ignores the recorded text, though the
        // replay file must still be readable and parse. A line without Khmer is left out.
        if (request.task == records::Task::shorter) {
            if (!line.km) continue;
            // The division rounds down: 10 characters keep 10 * 3 / 5 + 1 = 7, and 3 keep 2. Lines
            // of 1 or 2 characters come back whole, and the plus one keeps a non-empty line from
            // becoming empty.
            km = std::string(text::first_chars(*line.km, text::char_count(*line.km) * 3 / 5 + 1));
        } else {
            auto found = recorded->find(line.n);
            if (found == recorded->end()) continue;
            km = found->second;
        }
        json::Object answer;  // keys in byte order: km, then n
        answer.set("km", json::JsonValue(std::move(km)));
        answer.set("n", json::JsonValue(line.n));
        lines.emplace_back(std::move(answer));
    }
    json::Object answer_text;
    answer_text.set("lines", json::JsonValue(std::move(lines)));
    auto text = json::to_compact_json(json::JsonValue(std::move(answer_text)));
    if (!text) return fail(CoreError::json(std::move(text).error()));

    // The lines were serialized above because Gemini carries the model's answer as a string inside
    // the part. A reader therefore has to parse twice: first the reply, then this text.
    json::Object part;
    part.set("text", json::JsonValue(std::move(text).value()));
    json::Object content;
    content.set("parts", json::JsonValue(json::Array{json::JsonValue(std::move(part))}));
    json::Object candidate;
    candidate.set("content", json::JsonValue(std::move(content)));
    candidate.set("finishReason", json::JsonValue("STOP"));
    json::Object reply;
    reply.set("candidates", json::JsonValue(json::Array{json::JsonValue(std::move(candidate))}));
    auto reply_text = json::to_compact_json(json::JsonValue(std::move(reply)));
    if (!reply_text) return fail(CoreError::json(std::move(reply_text).error()));
    return std::move(reply_text).value();
}

}  // namespace core::engines
