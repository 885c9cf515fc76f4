#pragma once
// Standard base64, as request bodies carry pictures.

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace core::text {

/// Encodes bytes as standard base64 (A-Z, a-z, 0-9, "+", "/") with "=" padding and no line breaks.
std::string base64_encode(std::string_view bytes);

/// Decodes standard base64 strictly: whole groups of four, "=" only as the canonical padding at
/// the end, and no bits left over in the last symbol. Fails with what is wrong and where
/// ("invalid symbol at offset 12").
Expected<std::string, std::string> base64_decode(std::string_view text);

}  // namespace core::text
