#pragma once
// The OpenAI picture engine: posters and banners redrawn from a reference picture through the
// images edit service, with what each call really cost.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/http/client.hpp"
#include "core/jobs/control.hpp"
#include "core/json/value.hpp"
#include "core/records/poster.hpp"

namespace core::engines {

/// The OpenAI API, version 1.
inline constexpr std::string_view openai_root = "https://api.openai.com/v1";
/// OpenAI's developer platform, where the user verifies the organization or adds credit.
inline constexpr std::string_view openai_platform_root = "https://platform.openai.com";

/// How long one picture may take in all: the service draws for minutes.
inline constexpr std::chrono::milliseconds openai_image_limit{300000};

/// Returns the saved OpenAI key; a sentence asking for it when none is saved.
Result<std::string> openai_key();

/// Returns the art direction for a kind of picture, with the film's title (trimmed) for the
/// mood when one is given.
std::string openai_image_prompt(records::PosterKind kind, std::string_view title);

/// Returns the edit request's form fields, the reference JPEG last.
std::vector<http::FormPart> openai_image_request(records::PosterKind kind, records::Quality quality,
                                                 std::string_view title, std::string reference_jpeg);

/// Reads the drawn picture and its cost in dollars from a successful reply.
Result<records::DrawnPicture> openai_image_reply(const json::JsonValue& reply);

/// Returns the sentence for a reply whose status is not 2xx.
std::string openai_error_message(int status, std::string_view body);

/// Sends the edit request to the service at `root` (its version-1 root) with the saved key and
/// answers the drawn picture; the whole exchange may take `time_limit`.
Result<records::DrawnPicture> openai_image_draw(std::string_view root, records::PosterKind kind,
                                                records::Quality quality, std::string_view title,
                                                std::string reference_jpeg,
                                                const jobs::ControlReceiver& control,
                                                std::chrono::milliseconds time_limit = openai_image_limit);

}  // namespace core::engines
