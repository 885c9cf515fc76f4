/*
 * Picks texts and pictures out of parsed replies and builds the picture parts of a request. Both
 * searches over steps share one helper and differ only in the item type they ask for. Entries of
 * another shape are passed over rather than reported, so callers learn of a missing item from a
 * null or empty result.
 */
#include "core/gemini/content.hpp"

#include "core/text/base64.hpp"
#include "core/text/white_space.hpp"

namespace core::gemini {
namespace {

// Accepts null, so the result of find() can be passed in unchecked.
bool is_string_equal(const json::JsonValue* value, std::string_view text) {
    return value && value->is_string() && value->as_string() == text;
}

// The pointer leads into the caller's steps and is valid only as long as they live unchanged.
const json::JsonValue* find_output_item(std::span<const json::JsonValue> steps, std::string_view type) {
    for (const json::JsonValue& step : steps) {
        const json::JsonValue* content = step.find("content");
        if (!is_string_equal(step.find("type"), "model_output") || !content || !content->is_array()) continue;
        for (const json::JsonValue& item : content->as_array())
            if (is_string_equal(item.find("type"), type)) return &item;
    }
    return nullptr;
}

}  // namespace

std::string reply_text_without_thoughts(std::span<const records::gemini::Part> parts) {
    std::string text;
    for (const records::gemini::Part& part : parts)
        if (!part.thought) text += part.text;
    return text;
}

const json::JsonValue* find_output_image(std::span<const json::JsonValue> steps) {
    return find_output_item(steps, "image");
}

const json::JsonValue* find_output_text(std::span<const json::JsonValue> steps) {
    return find_output_item(steps, "text");
}

// Adds to what the array already holds, so parts set earlier stay in front.
void jpeg_image_parts(std::span<const std::string> pictures, json::Array& parts) {
    for (const std::string& picture : pictures) {
        json::Object part;
        part.set("type", "image");
        part.set("mime_type", "image/jpeg");
        part.set("data", text::base64_encode(picture));
        parts.push_back(std::move(part));
    }
}

std::vector<std::string> nonblank_key_texts(const json::Object& object, std::span<const std::string_view> keys) {
    std::vector<std::string> texts;
    for (std::string_view key : keys) {
        const json::JsonValue* value = object.find(key);
        if (!value || !value->is_string()) continue;
        std::string_view trimmed = text::trim_white_space(value->as_string());
        // The trimmed view is copied into a string here, so the results do not depend on the
        // object.
        if (!trimmed.empty()) texts.emplace_back(trimmed);
    }
    return texts;
}

}  // namespace core::gemini
