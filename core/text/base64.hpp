#pragma once
// Standard base64, as request bodies carry pictures.

#include <string>
#include <string_view>

namespace core::text {

/// Encodes bytes as standard base64 (A-Z, a-z, 0-9, "+", "/") with "=" padding and no line breaks.
std::string base64_encode(std::string_view bytes);

}  // namespace core::text
