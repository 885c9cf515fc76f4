#pragma once
// What the steps take out of Gemini's replies and put into its requests: the answer text without
// the model's thoughts, the first picture or text of a step-style reply, the pictures of a
// key-art request, and the non-blank texts under chosen keys of an answer object.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/records/gemini_reply.hpp"

namespace core::gemini {

/// Joins, with nothing between them, the texts of the parts that are not thoughts; a part
/// without text adds nothing.
std::string reply_text_without_thoughts(std::span<const records::gemini::Part> parts);

/// Returns the first content item of "type" "image" among the steps of "type" "model_output"
/// whose "content" is an array, in order; none (null) when there is none.
const json::JsonValue* find_output_image(std::span<const json::JsonValue> steps);

/// Returns the first content item of "type" "text", found as `find_output_image` finds a picture.
const json::JsonValue* find_output_text(std::span<const json::JsonValue> steps);

/// Appends one part per JPEG picture, in order: {"data": base64, "mime_type": "image/jpeg",
/// "type": "image"}.
void jpeg_image_parts(std::span<const std::string> pictures, json::Array& parts);

/// Returns, in key order, the string values under the keys, each trimmed of Unicode white space;
/// a missing key, a value that is not a string and a blank string give nothing.
std::vector<std::string> nonblank_key_texts(const json::Object& object, std::span<const std::string_view> keys);

}  // namespace core::gemini
