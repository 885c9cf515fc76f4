#pragma once
// What the Voice screen does to voiced work besides voicing: Khmer lines corrected there written
// back into the cue file, and a voiced track accepted as it is although its cues were edited.

#include <filesystem>

#include "core/error.hpp"
#include "core/records/voice_commands.hpp"

namespace core::voice {

/// Writes edited texts into the Khmer cue file: each text cut at line feeds, every line trimmed,
/// empty lines dropped. Numbers that match no cue are ignored. When a text changed, the file is
/// rewritten, each changed cue marked written by hand in its translation record (as a Translate
/// save marks it), and its film.json record (if the folder has a film.json) marked made by the
/// voice step now; when none did, nothing is written at all.
Result<void> voice_save_texts(const std::filesystem::path& cue_file, const records::VoiceTexts& texts);

/// Accepts the cue file's track as it is: the snapshot takes the cues as they are now, and the
/// track's recorded inputs their present content (when the folder has a film.json).
Result<void> voice_keep_output(const std::filesystem::path& cue_file);

}  // namespace core::voice
