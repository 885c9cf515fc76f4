#pragma once
// The ElevenLabs speech-to-text engine (Scribe): its service root, its key, and reading its reply,
// which is also the form of the test engine's recorded replies.

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/transcribe/words.hpp"

namespace core::engines {

/// The ElevenLabs API, version 1.
inline constexpr std::string_view elevenlabs_root = "https://api.elevenlabs.io/v1";

/// Returns the saved ElevenLabs key; a sentence asking for it when none is saved.
Result<std::string> scribe_key();

/// Reads a Scribe reply as heard words: each spacing item leads the next word, items of other
/// kinds (sound events) are passed over, and e to the logprob is the confidence.
Result<transcribe::TimedWords> parse_scribe_reply(std::string_view reply);

}  // namespace core::engines
