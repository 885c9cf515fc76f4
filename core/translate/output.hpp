#pragma once
// What a translate job leaves once its last part writes: the Khmer cue file with its record and
// its entry in film.json, or, for shorter and closer lines, the proposals beside the record.

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "core/jobs/step_context.hpp"
#include "core/records/translate.hpp"
#include "core/translate/run.hpp"

namespace core::translate {

/// Reads a Khmer cue file's record; a missing, unreadable or invalid one is the empty record. One
/// larger than a record can be fails with its sentence, so that its marks are not written over.
Result<records::EditState> read_translation_record(const std::filesystem::path& km_file);

/// Writes a Khmer cue file's record, compact, making its folder first.
Result<void> write_translation_record(const records::EditState& record, const std::filesystem::path& km_file);

/// Returns the record's source as a path: a bare name lies beside the Khmer file; none when empty.
std::optional<std::filesystem::path> record_source_path(const records::EditState& record,
                                                        const std::filesystem::path& km_file);

/// Records the Khmer file in its folder's film.json; nothing when the folder has none.
Result<void> record_translation_output(const std::filesystem::path& km_file, const std::filesystem::path& source,
                                       const TranslateRun& run);

/// The last part's writing: gathers every batch result and writes the proposals (shorter,
/// closer) or the Khmer cue file, its record and its film.json entry (translate), keeping the
/// Khmer file it replaces in the film's history. When not one line came back usable, writes
/// nothing and fails with "No line could be translated: {the last failed cue's reason}.".
Result<void> write_translation(const TranslateRun& run, const jobs::StepContext& step, const std::filesystem::path& work);

}  // namespace core::translate
