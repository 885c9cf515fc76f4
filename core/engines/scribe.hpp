#pragma once
// The ElevenLabs speech-to-text engine (Scribe): its service root and its key.

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace core::engines {

/// The ElevenLabs API, version 1.
inline constexpr std::string_view elevenlabs_root = "https://api.elevenlabs.io/v1";

/// Returns the saved ElevenLabs key; a sentence asking for it when none is saved.
Result<std::string> scribe_key();

}  // namespace core::engines
