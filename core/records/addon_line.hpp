#pragma once
// One line that the offline add-on writes on its standard output: how far it has come, its
// answer, or why it failed. Messages call the choice "Line".

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/record.hpp"

namespace core::records {

struct AddonProgress {
    float fraction = 0;  // 0 to 1
    std::string note;    // empty when the add-on says nothing

    friend bool operator==(const AddonProgress&, const AddonProgress&) = default;
};
constexpr auto describe(std::type_identity<AddonProgress>) {
    using namespace core::json;
    return variant_record<AddonProgress>("Line::Progress", field("fraction", &AddonProgress::fraction),
                                         field("note", &AddonProgress::note, defaulted));
}

struct AddonResult {
    json::JsonValue value;

    friend bool operator==(const AddonResult&, const AddonResult&) = default;
};
constexpr auto describe(std::type_identity<AddonResult>) {
    using namespace core::json;
    return variant_record<AddonResult>("Line::Result", field("value", &AddonResult::value));
}

struct AddonError {
    std::string message;  // in the add-on's own words

    friend bool operator==(const AddonError&, const AddonError&) = default;
};
constexpr auto describe(std::type_identity<AddonError>) {
    using namespace core::json;
    return variant_record<AddonError>("Line::Error", field("message", &AddonError::message));
}

using AddonLine = std::variant<AddonProgress, AddonResult, AddonError>;
constexpr auto describe(std::type_identity<AddonLine>) {
    using namespace core::json;
    return tagged_inside<AddonLine>("Line", "type", struct_variant<AddonProgress>("progress"),
                                    struct_variant<AddonResult>("result"),
                                    struct_variant<AddonError>("error"));
}

/// Picks the reason of a failed run: the last non-blank line of stderr, else of stdout, trimmed.
///
/// Lines end at line feeds; trimming takes off Unicode white space (a carriage return included).
/// None when both texts are blank, and the caller then says "no reason given". A line longer than
/// a few KB is cut, as every line of a helper's output a failure text holds.
std::optional<std::string> last_nonempty_line(std::string_view stdout_text, std::string_view stderr_text);

}  // namespace core::records
