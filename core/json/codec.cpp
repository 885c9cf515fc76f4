/*
 * Holds the non-template helpers behind the codecs: wording for type errors, the rebuilding of
 * buffered values, and the check on paths before they are written.
 */
#include "core/json/codec.hpp"

#include "core/json/messages.hpp"
#include "core/text/utf8.hpp"

namespace core::json {

std::string found_of(const JsonValue& v) {
    switch (v.kind()) {
        case JsonValue::Kind::null: return msg::null_found();
        case JsonValue::Kind::boolean: return msg::bool_found(v.as_bool());
        case JsonValue::Kind::unsigned_int: return msg::unsigned_found(v.as_unsigned());
        case JsonValue::Kind::negative_int: return msg::signed_found(v.as_negative());
        case JsonValue::Kind::floating: return msg::float_found(v.as_float());
        case JsonValue::Kind::string: return msg::string_found(v.as_string());
        case JsonValue::Kind::array: return msg::sequence_found();
        case JsonValue::Kind::object: return msg::map_found();
    }
    // Reached only if kind() holds none of the enumerators above; a new Kind needs its own case,
    // or its messages lose their found part.
    return {};
}

// Recurses once per nesting level, so objects inside arrays are rebuilt too; array order stays and
// scalars are copied unchanged.
JsonValue normalized(const JsonValue& v) {
    if (v.is_array()) {
        Array out;
        out.reserve(v.as_array().size());
        for (auto& e : v.as_array()) out.push_back(normalized(e));
        return JsonValue(std::move(out));
    }
    if (v.is_object()) {
        Object out;
        for (auto& [k, e] : v.as_object()) out.set(k, normalized(e));
        return JsonValue(std::move(out));
    }
    return v;
}


std::string path_text(const std::filesystem::path& p) {
    std::string text = p.string();
    // Throws before Codec<path>::write hands the sink any of this text.
    if (!text::valid_utf8(text)) throw WriteFailure{std::string(msg::bad_path)};
    return text;
}

}  // namespace core::json
