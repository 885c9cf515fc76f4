#pragma once
// HTTP status codes as the user reads them in messages: "503 Service Unavailable".

#include <optional>
#include <string>
#include <string_view>

namespace core::http {

/// Returns the reason phrase the HTTP standard gives for a status code, or none for a code it does not name.
std::optional<std::string_view> reason_phrase(int status);

/// Returns the code, a space and its reason phrase ("404 Not Found"), or "<unknown status code>" as the
/// phrase.
std::string status_text(int status);

}  // namespace core::http
