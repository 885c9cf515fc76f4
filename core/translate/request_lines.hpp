#pragma once
// What one translate request carries: where a batch is cut, its lines and context lines, the
// lower-cased texts the glossary is chosen by, and the speakers' names.

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/records/cues.hpp"
#include "core/records/translate.hpp"

namespace core::translate {

/// The widest silence before a cue so far: its length in milliseconds and the cue's index.
using GapChoice = std::pair<std::uint64_t, std::size_t>;

/// Looks at the silence before each cue i from `first` to `last` (inclusive; `first` >= 1):
/// cues[i].start_ms - cues[i-1].end_ms, or 0 when they overlap. A silence at least as wide as the
/// best so far moves the index there; only a wider one moves the best width. So the widest
/// silence wins, and of equal ones the latest.
GapChoice widest_gap_index(std::span<const records::Cue> cues, GapChoice best, std::size_t first, std::size_t last);

/// Returns one request line per cue, in order: the Khmer line goes with the tasks shorter and
/// closer; the unit limit goes when `fit_length` is on or the task is shorter, as the floor of
/// rate x cue length / 1000, at least 1.
std::vector<records::RequestLine> request_lines(std::span<const records::Cue> cues, records::Task task,
                                                const records::CueTexts& khmer, const records::SpeechRates& rates,
                                                bool fit_length);

/// Returns one context line per cue, in order, with the cue's Khmer line whenever there is one
/// and never a unit limit.
std::vector<records::RequestLine> context_request_lines(std::span<const records::Cue> cues,
                                                        const records::CueTexts& khmer);

/// Returns the source text of every line and then of every context line, each lower-cased
/// (Unicode's full mapping).
std::vector<std::string> fold_chained_texts(std::span<const records::RequestLine> lines,
                                            std::span<const records::RequestLine> context);

/// Returns each speaker key of the speakers file with its name, the gender left out.
std::map<std::string, std::string> speaker_names_by_key(const records::SpeakerMap& speakers);

}  // namespace core::translate
