#pragma once
// The translation editor: a Khmer cue file opened with its source, its marks and its proposals;
// the user's line edits written back; a changed source kept as the new reference; proposals
// discarded; and the view of a film the Translate screen opens.

#include <filesystem>
#include <optional>
#include <set>
#include <span>

#include "core/error.hpp"
#include "core/records/settings.hpp"
#include "core/records/translate_commands.hpp"

namespace core::translate {

/// Opens a Khmer cue file: its lines with their source text and marks, the source cues new or
/// changed since the record's snapshot, the Khmer cues the source no longer has, the proposals
/// and the measured speech rates. The source is the one the record names, else `fallback`.
Result<records::TranslationDoc> open_translation(const std::filesystem::path& km_file,
                                                 const std::optional<std::filesystem::path>& fallback);

/// Writes the edits (by cue number, the later one winning; texts trimmed) into the Khmer cue file,
/// keeping its earlier version in the history, then sets or clears each edit's hand-edit mark
/// (a hand edit also clears the cue's failure).
Result<void> save_translation_edits(const std::filesystem::path& km_file, std::span<const records::Edit> edits);

/// Marks the cues as written by hand in the Khmer cue file's record, as a saved hand edit does:
/// each is edited and no longer failed. The record is written only when a mark changes.
Result<void> mark_hand_edited(const std::filesystem::path& km_file, const std::set<std::uint32_t>& cues);

/// Accepts the source as it now stands: its cues become the record's snapshot, and film.json
/// (when the folder has one) no longer reports the Khmer file as out of date.
Result<void> keep_translation(const std::filesystem::path& km_file);

/// Deletes the Khmer cue file's proposals; none there is no error.
Result<void> clear_proposals(const std::filesystem::path& km_file);

/// Gathers what the Translate screen shows of a film: its source cue file and facts, the Khmer
/// file's document (none until it exists), the glossary and the translator's label.
Result<records::TranslateView> translate_view(const std::filesystem::path& dir, const records::Settings& settings);

}  // namespace core::translate
