#pragma once
// A cue file with its companions as the review screen edits it: opening the set, and saving it
// back whole under the cue file's lock, after keeping the earlier version in the film's history.

#include <filesystem>

#include "core/error.hpp"
#include "core/records/cues.hpp"

namespace core::transcribe {

/// Which history copy a save takes of the files it replaces.
enum class HistoryCopy {
    hourly,           // an edit of the user's: the cue file, at most once an hour
    before_replacing  // a new run: the cue file and the speakers file, always (unless unchanged)
};

/// Opens a cue file with its speakers and review files. Only an unreadable cue file fails; a
/// missing or broken companion gives its defaults, review entries without a cue are dropped, and
/// the sound is kept only while it is a regular file.
Result<records::Transcript> open_transcript_file(const std::filesystem::path& cue_file);

/// Saves a transcript: the history copy, then the cue file, the speakers file and the review file,
/// each replaced whole; the first failure stops the save, leaving the files before it written.
/// Saves of one cue file run one at a time, so the files always come from one save.
Result<void> save_transcript_file(const std::filesystem::path& cue_file, const records::Transcript& transcript,
                                  HistoryCopy history = HistoryCopy::hourly);

}  // namespace core::transcribe
