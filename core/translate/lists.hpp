#pragma once
// The lists the translation code makes when it plans a run, builds a request, opens a
// translation in the editor and saves a glossary.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/cues.hpp"
#include "core/records/translate.hpp"

namespace core::translate {

/// Returns the source cues to send, in file order: those in `only` when it is given, whose text
/// is not blank, and, for the tasks shorter and closer, whose existing Khmer line is not empty.
std::vector<records::Cue> cues_to_translate(std::span<const records::Cue> cues, records::Task task,
                                            const std::optional<std::vector<std::uint32_t>>& only,
                                            const records::CueTexts& khmer);

/// Returns the glossary entries whose head (the term before its first " (", trimmed and
/// lower-cased) occurs in the request text as a plain substring; an empty head always counts.
records::Glossary glossary_for_text(const records::Glossary& glossary, std::string_view request_text);

/// Returns the names of the speakers whose key tags a line or a context line of the batch.
std::map<std::string, std::string> speakers_for_lines(const std::map<std::string, std::string>& names,
                                                      std::span<const records::RequestLine> lines,
                                                      std::span<const records::RequestLine> context);

/// Marks each line as a list item: "- " before it.
std::vector<std::string> bullet_lines(std::span<const std::string> lines);

/// Returns the numbers of the source cues that are new or changed against the translation
/// record's snapshot; none when there is no snapshot (null).
std::vector<std::uint32_t> source_cues_changed(std::span<const records::Cue> source,
                                               const std::map<std::uint32_t, records::Cue>* snapshot);

/// Returns, in Khmer-file order, the numbers of the Khmer cues without a source cue; none when
/// there is no snapshot or no source cue at all.
std::vector<std::uint32_t> khmer_cues_without_source(std::span<const records::Cue> khmer,
                                                     const std::set<std::uint32_t>& source_numbers,
                                                     bool has_snapshot);

/// Returns the glossary to save: terms and renderings trimmed, entries with a blank one left
/// out, and of terms equal once trimmed the one that came later.
records::Glossary trimmed_glossary(const records::Glossary& edited);

}  // namespace core::translate
