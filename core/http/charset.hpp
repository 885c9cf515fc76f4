#pragma once
// Text bodies of HTTP replies: decoded by the character set their Content-Type names.

#include <optional>
#include <string>
#include <string_view>

namespace core::http {

/// Returns the value of the charset parameter of a Content-Type value, unquoted, or none.
std::optional<std::string> content_type_charset(std::string_view content_type);

/// Decodes a body to UTF-8 by the charset of its Content-Type.
///
/// UTF-8 is taken when the type names no charset or one that is not known; a byte-order mark at
/// the start wins over the label and is dropped, as browsers do. The labels of Latin-1 and ASCII
/// are read as Windows-1252, which is what servers that send them mean. Bytes that do not decode
/// become U+FFFD; nothing fails.
std::string decode_text(std::string_view bytes, std::string_view content_type);

}  // namespace core::http
