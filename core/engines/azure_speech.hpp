#pragma once
// The Azure Speech voice engine: the text-to-speech address of the user's region, the SSML of a
// line and the call that speaks it.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/jobs/control.hpp"
#include "core/voice/speak.hpp"

namespace core::engines {

/// Returns the region's text-to-speech address (https, no path, no trailing "/").
///
/// The region id goes into a host name, so it must be lower-case letters and digits only; it is
/// taken exactly as the settings hold it, neither trimmed nor lower-cased.
Result<std::string> azure_endpoint(std::string_view region);

/// Replaces & (first, so nothing is escaped twice), <, >, " and ' by their XML entities.
std::string xml_escape(std::string_view text);

/// Returns the line as the voice element holds it: line feeds turned into spaces, escaped, and
/// inside a prosody element with a rate (when the pace is more than 0.004 from 1) and a pitch
/// in semitones (when it is not 0). With neither, there is no prosody element.
std::string azure_prosody_wrap(std::string_view text, float pace, std::int8_t pitch_st);

/// Returns the whole SSML document of one line, without a declaration or any white space.
std::string azure_ssml(std::string_view text, std::string_view voice, float pace, std::int8_t pitch_st);

/// Makes a region's address, refusing a region that is no region id.
using AzureEndpointFor = std::function<Result<std::string>(std::string_view region)>;

/// Speaks a line with Azure Speech: the region is checked, then the saved key read, then the
/// request sent up to three times. The answer is the WAV file as the service sent it.
voice::SpeakResult speak_azure(std::string_view region, std::string_view text, std::string_view voice, float pace,
                               std::int8_t pitch_st, const jobs::ControlReceiver& control,
                               const voice::PauseWait& wait, const AzureEndpointFor& endpoint = azure_endpoint);

}  // namespace core::engines
