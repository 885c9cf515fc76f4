#pragma once
// The ElevenLabs speech-to-text engine (Scribe): its service root, its key, and reading its reply,
// which is also the form of the test engine's recorded replies.

#include <string>
#include <string_view>

#include <filesystem>

#include "core/error.hpp"
#include "core/jobs/control.hpp"
#include "core/transcribe/words.hpp"

namespace core::engines {

/// The ElevenLabs API, version 1.
inline constexpr std::string_view elevenlabs_root = "https://api.elevenlabs.io/v1";

/// Returns the saved ElevenLabs key; a sentence asking for it when none is saved.
Result<std::string> scribe_key();

struct TranscribeHints;

/// Sends the whole sound file, streamed from disk, to ElevenLabs' speech-to-text service under
/// `root` (its version-1 address) and answers the service's reply unread. Nothing is kept: a run
/// that is stopped sends the whole sound again.
Result<std::string> scribe_transcribe(const std::filesystem::path& audio, const TranscribeHints& hints,
                                      std::string_view root, const jobs::ControlReceiver& control);

/// Reads a Scribe reply as heard words: each spacing item leads the next word, items of other
/// kinds (sound events) are passed over, and e to the logprob is the confidence.
Result<transcribe::TimedWords> parse_scribe_reply(std::string_view reply);

}  // namespace core::engines
