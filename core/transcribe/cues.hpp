#pragma once
// Heard words grouped into cues under the user's limits, the engine's speakers numbered, and a
// review entry for each cue telling the review screen why it may need a second look.

#include <cstdint>
#include <string>
#include <vector>

#include "core/records/cues.hpp"
#include "core/transcribe/words.hpp"

namespace core::transcribe {

/// The cues of one reply with their review entries.
struct BuiltCues {
    std::vector<records::Cue> cues;        // numbered 1, 2, 3, … in word order
    std::vector<records::Review> reviews;  // one per cue, same order and numbers
    // The engine labels that got a number of their own: the label at position k (from 1) is
    // speaker k. At most 32; later new labels all share speaker 32 and are not listed.
    std::vector<std::string> speakers;
    std::vector<records::CueFlag> rules;  // the flags looked for, in flag order

    friend bool operator==(const BuiltCues&, const BuiltCues&) = default;
};

/// Builds the cues of a word list: a cue ends at a sentence end, a change of speaker or a pause
/// of a second, or when the next word would take it past `max_chars` characters or `max_ms`
/// milliseconds (then it ends at an earlier clause mark when it has one). Pure and total.
BuiltCues cues_from_words(const TimedWords& words, std::uint64_t max_chars, std::uint64_t max_ms);

/// Returns a time in seconds as whole milliseconds: negatives and NaN are 0, halves round away
/// from zero, and a time too large for 64 bits is the largest value.
std::uint64_t seconds_to_ms(double seconds);

}  // namespace core::transcribe
