/*
 * Builds the three pieces of a translate request: the system prompt, the JSON content with the
 * cues, and the schema of the answer. They depend on one another, because the prompt refers by
 * name to fields such as "lines", "context", "speakers", "n" and "km", which the content and the
 * answer have to carry. Renaming a field in one place therefore means changing the others. No
 * state is kept between calls.
 */
#include "core/translate/prompt.hpp"

namespace core::translate {

namespace {

// An unknown or empty code still yields a prompt, with a general phrase in place of the language's
// name.
std::string language_name(const std::string& from) {
    if (from == "en") return "English";
    if (from == "zh") return "Chinese";
    return "the source language";
}

json::JsonValue line_values(const std::vector<records::RequestLine>& lines) {
    json::Array values;
    values.reserve(lines.size());
    for (const records::RequestLine& line : lines) values.push_back(records::request_line_to_value(line));
    return json::JsonValue(std::move(values));
}

json::JsonValue typed(std::string_view type) {
    json::Object object;
    object.set("type", json::JsonValue(type));
    return json::JsonValue(std::move(object));
}

json::JsonValue names(std::initializer_list<std::string_view> keys) {
    json::Array array;
    for (std::string_view key : keys) array.push_back(json::JsonValue(key));
    return json::JsonValue(std::move(array));
}

}  // namespace

// Collects one entry per rule and joins them at the end. The first five entries vary at most by
// the language; after them the register, the task, the length limit and the context decide what is
// added.
std::string translate_system_prompt(const TranslateRequest& request) {
    const std::string language = language_name(request.from);
    std::vector<std::string> lines;
    lines.push_back("You write Khmer lines for a film dub from " + language +
                    " subtitles. Each Khmer line is spoken by a voice actor in place of the original line, inside the "
                    "same cue.");
    lines.push_back(R"(Answer with JSON only: {"lines": [{"n": <cue number>, "km": "<Khmer>"}]}, one entry for every cue in "lines", with exactly the same cue numbers and no others.)");
    lines.push_back(
        "Keep cues separate: never merge, split or move words between cues. Write the Khmer line only: no speaker "
        "tag, no quotes, no notes.");
    lines.push_back(
        "When a glossary term appears, use its Khmer exactly. Names not in the glossary are written in Khmer script "
        "by sound.");
    lines.push_back(
        R"(Each cue has a speaker tag (S1, S2...). Keep each speaker's way of talking consistent, and choose pronouns and polite particles that fit who is speaking and to whom; "speakers" may say whether a speaker is male or female.)");
    switch (request.register_) {
        case records::Register::spoken:
            lines.push_back(
                "Register: natural spoken Khmer, the way people talk to each other in a film. Short, idiomatic, not "
                "written-style.");
            break;
        case records::Register::formal:
            lines.push_back("Register: polite, formal Khmer, as in a news broadcast or official speech.");
            break;
        case records::Register::literal:
            lines.push_back(
                "Register: stay close to the source wording and sentence structure, while still correct Khmer.");
            break;
    }
    switch (request.task) {
        case records::Task::translate:
            lines.push_back("Translate the \"text\" of each cue from " + language + " into Khmer.");
            break;
        case records::Task::shorter:
            lines.push_back(
                R"(Each cue has its current Khmer in "km". Rewrite it shorter so it can be said in less time, keeping the meaning and the speaker's tone. Drop filler before meaning.)");
            break;
        case records::Task::closer:
            lines.push_back("Each cue has its current Khmer in \"km\". Rewrite it to follow the " + language +
                            " \"text\" more closely, word for word where Khmer allows.");
            break;
    }
    // Shorter carries the limit even with `fit_length` off; translate and closer carry it only
    // when that is on. The sentence speaks of "max_units", so the request lines need that field
    // whenever it is added.
    if (request.task == records::Task::shorter || request.fit_length)
        lines.push_back(
            R"("max_units" is how much Khmer fits in the cue's time, counted as consonants and independent vowels that start a syllable cluster (vowel signs and marks are free). Keep each line at or under its max_units by choosing shorter wording, not by dropping meaning.)");
    // Context is explained only when there is some. Without it a translate request is told to take
    // each cue alone, and shorter and closer get no sentence about it at all.
    if (!request.context.empty())
        lines.push_back(
            R"("context" holds the lines just before these, with their Khmer. Use them for tone and continuity. Do not return them.)");
    else if (request.task == records::Task::translate)
        lines.push_back("Translate each cue on its own.");

    std::string prompt;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The newline goes before each entry but the first, so joining adds none at the start or
        // end of the prompt.
        if (i) prompt += '\n';
        prompt += lines[i];
    }
    return prompt;
}

// All four keys are set even when their values are empty, so the content has the same outer shape
// for every request.
json::JsonValue translate_user_content(const TranslateRequest& request) {
    json::Object content;
    content.set("context", line_values(request.context));
    content.set("glossary", records::string_map_to_value(request.glossary));
    content.set("lines", line_values(request.lines));
    content.set("speakers", records::string_map_to_value(request.speakers));
    return json::JsonValue(std::move(content));
}

// Describes an answer such as {"lines": [{"n": 7, "km": "..."}]}, the shape the system prompt asks
// for, with both fields required. The schema does not say that every cue must be answered once: a
// reply with a missing or repeated number still fits it, so the numbers have to be compared with
// the request separately.
json::JsonValue lines_schema() {
    json::Object item_properties;
    item_properties.set("km", typed("string"));
    item_properties.set("n", typed("integer"));
    json::Object item;
    item.set("properties", json::JsonValue(std::move(item_properties)));
    item.set("required", names({"n", "km"}));
    item.set("type", json::JsonValue("object"));
    json::Object lines;
    lines.set("items", json::JsonValue(std::move(item)));
    lines.set("type", json::JsonValue("array"));
    json::Object properties;
    properties.set("lines", json::JsonValue(std::move(lines)));
    json::Object schema;
    schema.set("properties", json::JsonValue(std::move(properties)));
    schema.set("required", names({"lines"}));
    schema.set("type", json::JsonValue("object"));
    return json::JsonValue(std::move(schema));
}

}  // namespace core::translate
