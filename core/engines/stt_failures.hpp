#pragma once
// What the cloud speech-to-text engines say when a request fails: one family of sentences per
// vendor, each ending in what the user can do, with the vendor's own words taken out of its
// error body.

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/http/client.hpp"
#include "core/jobs/control.hpp"

namespace core::engines {

/// The vendors whose requests fail with the shared sentences.
enum class SttVendor { elevenlabs, assemblyai };

/// "Could not reach {vendor}: {description}. Check the connection, then resume."
std::string unreachable_message(SttVendor vendor, std::string_view description);

/// "The reply from {vendor} was cut off: {description}. Resume to try again."
std::string cut_off_message(SttVendor vendor, std::string_view description);

/// Returns the sentence for an answer whose status is not 200 to 299: the key refused (401), the
/// run refused for credit or quota (402, 429), or any other status with its standard reason
/// phrase. The body's bytes are read as UTF-8 with broken sequences replaced.
std::string status_failure_message(SttVendor vendor, int status, std::string_view body);

/// Sends one request of a vendor's run and answers the body of a 2xx reply, byte for byte. A
/// pause ends it with Paused; a request that never got its status line is the unreachable
/// sentence, one whose body broke off the cut-off sentence, a body past the transcripts' limit
/// the too-large sentence, and any other status its own.
Result<std::string> send_for_body(SttVendor vendor, http::Request request, const jobs::ControlReceiver& control);

/// The error text of an ElevenLabs body: `detail.message`, else `detail` when a text; else the
/// body's first 200 characters.
std::string scribe_error_text(std::string_view body);

/// The error text of an AssemblyAI body: `error` when a text; else the body's first 200 characters.
std::string assemblyai_error_text(std::string_view body);

/// The error text of a Gemini body: `error.message` when a text; else the body's first 200 characters.
std::string gemini_error_text(std::string_view body);

}  // namespace core::engines
