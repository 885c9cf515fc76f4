#pragma once
// The WhisperX engine: the offline add-on transcribes on this computer, and its result, written
// compactly with sorted keys, is the reply the transcribe step keeps.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/addon/runs.hpp"
#include "core/engines/speech_to_text.hpp"
#include "core/error.hpp"
#include "core/jobs/control.hpp"
#include "core/transcribe/words.hpp"

namespace core::engines {

/// Transcribes the sound with the add-on, with the saved Hugging Face key when there is one (a
/// missing key or a store that fails gives none), and answers the result as compact JSON text.
/// With the job's hook the add-on's progress moves the job; without, its progress is dropped.
Result<std::string> whisperx_transcribe(const std::filesystem::path& audio, const TranscribeHints& hints,
                                        std::optional<addon::JobHook> hook, const jobs::ControlReceiver& control);

/// Reads a WhisperX reply as heard words, filling missing word times from their neighbours and
/// segments; segments without a single timed word fail with a sentence.
Result<transcribe::TimedWords> parse_whisperx_reply(std::string_view reply);

}  // namespace core::engines
