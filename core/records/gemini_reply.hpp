#pragma once
// The answer of Gemini's content-generation call, as the translation engine, the speaker sex
// guess and the key-art planner all read it. The keys are the service's own, in its mixed case;
// none is required, so an empty object is a reply with no candidates and no feedback.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace core::records::gemini {

/// One part of a candidate's content; a part that carries anything but text reads as empty text.
struct Part {
    std::string text;
    bool thought = false;  // the model's own reasoning, left out of the answer

    friend bool operator==(const Part&, const Part&) = default;
};
constexpr auto describe(std::type_identity<Part>) {
    using namespace core::json;
    return record<Part>("Part", field("text", &Part::text, defaulted),
                        field("thought", &Part::thought, defaulted));
}

struct Content {
    std::vector<Part> parts;

    friend bool operator==(const Content&, const Content&) = default;
};
constexpr auto describe(std::type_identity<Content>) {
    using namespace core::json;
    return record<Content>("Content", field("parts", &Content::parts, defaulted));
}

struct Candidate {
    std::optional<Content> content;
    std::optional<std::string> finish_reason;  // why the service stopped, in its own words

    friend bool operator==(const Candidate&, const Candidate&) = default;
};
constexpr auto describe(std::type_identity<Candidate>) {
    using namespace core::json;
    return record<Candidate>("Candidate", field("content", &Candidate::content),
                             field("finishReason", &Candidate::finish_reason));
}

/// Why the service refused the prompt, when it did.
struct Feedback {
    std::optional<std::string> block_reason;

    friend bool operator==(const Feedback&, const Feedback&) = default;
};
constexpr auto describe(std::type_identity<Feedback>) {
    using namespace core::json;
    return record<Feedback>("Feedback", field("blockReason", &Feedback::block_reason));
}

struct Reply {
    std::vector<Candidate> candidates;
    std::optional<Feedback> prompt_feedback;

    friend bool operator==(const Reply&, const Reply&) = default;
};
constexpr auto describe(std::type_identity<Reply>) {
    using namespace core::json;
    // The feedback has no default, so the array form needs both values.
    return record<Reply>("Reply", field("candidates", &Reply::candidates, defaulted),
                         field("promptFeedback", &Reply::prompt_feedback));
}

}  // namespace core::records::gemini

namespace core::records {

/// Reads the answer of a content-generation call from its JSON text.
Expected<gemini::Reply, json::Error> read_gemini_reply(std::string_view bytes);

}  // namespace core::records
