#pragma once
// Which of a film's source cue files is translated, how the Khmer cue list is put together from
// a run's lines, and the rows of the translate editor.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/records/cues.hpp"
#include "core/records/manifest.hpp"
#include "core/records/translate.hpp"

namespace core::translate {

/// The languages a film's source cue file ("{stem}.{code}.srt") may be in, in the order tried.
inline constexpr std::string_view source_language_codes[] = {"en", "zh"};

/// A source cue file's name with its made_at from the film's manifest (0 when unrecorded).
using SourceChoice = std::pair<std::string, std::uint64_t>;

/// Returns the source cue file to translate among the codes' files that exist as files: the one
/// made last, the later code winning a tie; none when there is none.
std::optional<std::string> find_source_srt(const records::Film& film, std::span<const std::string_view> codes);

/// Returns the newest of `best` and the existing source files of the remaining codes: a later
/// file replaces the best when its made_at is at least the best's.
SourceChoice source_srt_files(const records::Film& film, std::span<const std::string_view> codes, SourceChoice best);

/// Returns one Khmer cue per source cue, in order, with the source cue's number, times and
/// speaker, and as text this run's line, else the line on disk, else "".
std::vector<records::Cue> khmer_cues_from_lines(std::span<const records::Cue> source,
                                                const records::CueTexts& run_lines,
                                                const records::CueTexts& disk_lines);

/// Returns the rows of a translation opened in the editor: one per Khmer cue, in order.
std::vector<records::TranslatedLine> open_translated_lines(std::span<const records::Cue> khmer,
                                                           const records::CueTexts& sources,
                                                           const records::CueTexts& failures,
                                                           const std::set<std::uint32_t>& edited,
                                                           std::span<const std::uint32_t> stale);

/// Returns the rows shown while a translate job runs: one per source cue, in order. A cue of the
/// job shows the job's line and failure (empty and none until its batch is back); any other cue
/// shows the line on disk with the record's failure and edited mark.
std::vector<records::TranslatedLine> progress_translated_lines(
    std::span<const records::Cue> source, const std::set<std::uint32_t>& job_cues, const records::CueTexts& job_lines,
    const records::CueTexts& disk_lines, const records::CueTexts& job_failures,
    const records::CueTexts& record_failures, const std::set<std::uint32_t>& record_edited);

}  // namespace core::translate
