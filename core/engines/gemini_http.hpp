#pragma once
// The requests every Gemini feature sends (speech-to-text, the speaker sex guess, key art): where
// they go and with which key, and one checked exchange that turns every failure into a sentence
// that says what to do.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/http/client.hpp"
#include "core/jobs/control.hpp"
#include "core/json/value.hpp"

namespace core::engines {

/// The host of Gemini's API, with no version path: callers append "/upload/v1beta/files",
/// "/v1beta/…".
inline constexpr std::string_view gemini_host = "https://generativelanguage.googleapis.com";

/// Where a Gemini run sends and the key it sends in `x-goog-api-key`.
struct GeminiClient {
    std::string base;  // no trailing "/"
    std::string key;
};

/// Returns MORV_GEMINI_STT_URL (trailing "/" removed) with a test key when it is set, and no
/// saved key is read then; else Gemini's host with the saved key.
Result<GeminiClient> gemini_stt_client();

/// Sends a request and answers its reply when the status is 200 to 299. Otherwise the sentence
/// of its status, with the service's own words from the body decoded by its charset (a body that
/// broke off counts as empty); a request that got no answer is "Could not reach Gemini: …",
/// naming the host only, a 2xx body that broke off "The reply from Gemini was cut off: …", and a
/// body past the limit of Gemini's replies the too-large sentence.
Result<http::Response> response_text(http::Request request, const jobs::ControlReceiver& control);

/// Sends a request as `response_text` does and reads the whole body as exactly one JSON value.
Result<json::JsonValue> gemini_reply_text(http::Request request, const jobs::ControlReceiver& control);

/// The key art's exchange: the same as `gemini_reply_text`.
Result<json::JsonValue> gemini_art_send(http::Request request, const jobs::ControlReceiver& control);

/// How long a Gemini run waits between its tries and polls: the service's pace in the
/// application, a few milliseconds in tests. Every wait ends at once on a pause. (Key art's polls
/// are publishing's, in `publish::PublishTimings`.)
struct GeminiTimings {
    std::chrono::milliseconds upload_retry{3000};      // before the second and third upload try
    std::chrono::milliseconds file_poll{2000};         // between polls of a file still processing
    std::chrono::milliseconds interaction_poll{5000};  // between polls of an unfinished interaction
    // How long an uploaded file may stay processing; none waits as long as the service takes.
    std::optional<std::chrono::milliseconds> processing_limit;
};

/// What an upload sends: the bytes of a file on disk, streamed as they are sent, or bytes held
/// here, under their media type ("audio/flac").
struct GeminiUpload {
    std::optional<std::filesystem::path> path;
    std::string bytes;  // sent when there is no path
    std::string media_type;
    std::string what = "the file";  // named when the processing limit runs out ("the clip for S2")
};

/// Uploads to Gemini's file service in one resumable upload (start, then upload and finalize,
/// whose request carries no key) and answers the file's address once it is no longer processing.
/// A file the service reports FAILED has no usable address: the upload fails as one without.
/// A file still processing when the timings' limit has run out fails with "Gemini did not finish
/// reading {what} in {limit}. Try again."
Result<std::string> upload_gemini_file(const GeminiClient& client, const GeminiUpload& upload,
                                       const GeminiTimings& timings, const jobs::ControlReceiver& control);

/// Returns the sentence for a Gemini answer whose status is not 200 to 299, from the body's text.
std::string gemini_status_message(int status, std::string_view body_text);

}  // namespace core::engines
