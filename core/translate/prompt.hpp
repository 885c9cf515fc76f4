#pragma once
// What every translator is told: the request record, the system prompt, the user content and the
// schema of the answer it must give.

#include <map>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "core/records/translate.hpp"

namespace core::translate {

/// What a translator receives: the cues to answer, the lines before them, the glossary entries
/// and speakers that concern them, and how to write.
struct TranslateRequest {
    records::Task task = records::Task::translate;
    std::string from;  // the source language code
    records::Register register_ = records::Register::spoken;
    bool fit_length = false;
    std::vector<records::RequestLine> context;
    std::vector<records::RequestLine> lines;
    records::Glossary glossary;
    std::map<std::string, std::string> speakers;

    friend bool operator==(const TranslateRequest&, const TranslateRequest&) = default;
};

/// Returns the system prompt: its lines joined with line feeds, none after the last.
std::string translate_system_prompt(const TranslateRequest& request);

/// Returns the user content: context, glossary, lines and speakers.
json::JsonValue translate_user_content(const TranslateRequest& request);

/// Returns the JSON Schema of the answer: {"lines": [{"n": integer, "km": string}]}.
json::JsonValue lines_schema();

}  // namespace core::translate
