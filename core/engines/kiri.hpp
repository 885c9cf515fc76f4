#pragma once
// The Kiri TTS voice engine: where it sends and with which key, the request of a line, the
// reason in an error reply and the call that speaks a line.

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/jobs/control.hpp"
#include "core/json/value.hpp"
#include "core/voice/speak.hpp"

namespace core::engines {

/// The Kiri TTS API, version 1.
inline constexpr std::string_view kiri_root = "https://api.kiritts.com/v1";

/// The most characters one Kiri request may carry.
inline constexpr std::size_t kiri_max_chars = 4096;

/// The address every Kiri request starts with, and the key it carries.
struct KiriEndpoint {
    std::string base;  // no trailing "/"
    std::string key;   // sent as "Bearer {key}"
};

/// Returns the Kiri address and key: MORV_KIRI_URL with a test key when it is set (no saved key
/// is read then), else the vendor's root with the saved key.
Result<KiriEndpoint> kiri_endpoint_and_key();

/// Returns the body of a line's request: input (line feeds turned into spaces), model,
/// response_format, the speed (the pace to two decimals, a half going away from zero) only when
/// the pace is more than 0.004 from 1, and voice.
json::JsonValue kiri_request_body(std::string_view text, std::string_view voice, float pace);

/// Returns the reason of an error reply: the string detail, else detail.message, else
/// error.message, else the body's first 160 characters; trimmed.
std::string kiri_error_text(std::string_view body);

/// Speaks a line with Kiri TTS: the length is checked, then the address and key found, then the
/// request sent up to three times. The answer is the audio file as the service sent it.
voice::SpeakResult speak_kiri(std::string_view text, std::string_view voice, float pace,
                              const jobs::ControlReceiver& control, const voice::PauseWait& wait);

}  // namespace core::engines
