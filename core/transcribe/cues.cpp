#include "core/transcribe/cues.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "core/text/chars.hpp"
#include "core/text/white_space.hpp"

namespace core::transcribe {

using records::Cue;
using records::CueFlag;
using records::Review;

namespace {

using Speaker = std::optional<std::uint8_t>;

constexpr std::size_t max_speakers = 32;
constexpr std::uint64_t longest_gap_ms = 999;
constexpr std::uint64_t overlap_ms = 50;
constexpr std::uint64_t very_short_ms = 499;
constexpr std::uint64_t short_turn_ms = 599;
constexpr std::size_t short_turn_words = 3;
constexpr float low_confidence = 0.5f;

std::uint64_t minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }
std::uint64_t plus(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The last character of a text, and the text before it; none for an empty text.
std::optional<std::pair<char32_t, std::string_view>> last_char(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    auto end = static_cast<std::int32_t>(text.size());
    UChar32 c;
    U8_PREV(s, 0, end, c);
    return std::pair{static_cast<char32_t>(c), text.substr(0, static_cast<std::size_t>(end))};
}

bool closing_mark(char32_t c) {
    return c == U'"' || c == U'\'' || c == U'\u2019' || c == U'\u201D' || c == U')' || c == U'\u300D' ||
           c == U'\u300F';
}

bool sentence_mark(char32_t c) {
    return c == U'.' || c == U'!' || c == U'?' || c == U'\u2026' || c == U'\u3002' || c == U'\uFF01' ||
           c == U'\uFF1F';
}

bool clause_mark(char32_t c) {
    return c == U',' || c == U';' || c == U':' || c == U'\u2014' || c == U'\uFF0C' || c == U'\uFF1A' ||
           c == U'\uFF1B' || c == U'\u3001';
}

bool plain_ascii(unsigned char c) { return c > 0x20 && c < 0x7F; }

// The text without its trailing white space; a text ending in a plain letter or mark, as most
// words do, needs no Unicode lookup.
std::string_view without_trailing_blank(std::string_view text) {
    if (!text.empty() && plain_ascii(static_cast<unsigned char>(text.back()))) return text;
    return text::trim_white_space_end(text);
}

// A word ends a sentence when, past its trailing white space and closing marks, it ends in one of
// the sentence marks. Only the trailing white space is skipped, not any between the marks.
bool ends_sentence(std::string_view word) {
    std::string_view rest = without_trailing_blank(word);
    for (;;) {
        auto last = last_char(rest);
        if (!last) return false;
        if (!closing_mark(last->first)) return sentence_mark(last->first);
        rest = last->second;
    }
}

bool ends_clause(std::string_view word) {
    auto last = last_char(without_trailing_blank(word));
    return last && clause_mark(last->first);
}

// How a word's text counts towards its cue's length: its characters, and the white space at each
// end (all of it when it is blank).
struct WordChars {
    std::size_t chars = 0;
    std::size_t lead_blank = 0;
    std::size_t trail_blank = 0;
    bool blank() const { return lead_blank == chars; }
};

WordChars word_chars(std::string_view text) {
    WordChars w;
    w.chars = text::char_count(text);
    // Most words start and end with a plain letter or mark, which needs no Unicode lookup.
    if (!text.empty() && plain_ascii(static_cast<unsigned char>(text.front())))
        w.lead_blank = 0;
    else
        w.lead_blank = text::char_count(text.substr(0, text.size() - text::trim_white_space_start(text).size()));
    w.trail_blank = w.blank() ? w.chars : text::char_count(text.substr(without_trailing_blank(text).size()));
    return w;
}

// The characters of a cue's text as words join it, counted once its ends are trimmed, without
// building the text itself.
struct GrowingLength {
    WordChars sum;

    explicit GrowingLength(const WordChars& first) : sum(first) {}

    WordChars with(const WordChars& next) const {
        WordChars joined;
        joined.chars = sum.chars + next.chars;
        joined.lead_blank = sum.blank() ? sum.chars + next.lead_blank : sum.lead_blank;
        joined.trail_blank = next.blank() ? next.chars + sum.trail_blank : next.trail_blank;
        return joined;
    }
    static std::size_t trimmed(const WordChars& w) { return w.blank() ? 0 : w.chars - w.lead_blank - w.trail_blank; }
};

// Numbers each word's speaker label: new labels get 1 to 32 in order of appearance; every new
// label after the 32nd shares 32.
std::vector<Speaker> number_speakers(const std::vector<TimedWord>& words, std::vector<std::string>& labels) {
    std::vector<Speaker> numbers;
    numbers.reserve(words.size());
    std::unordered_map<std::string_view, std::uint8_t> known;
    for (const TimedWord& word : words) {
        if (!word.speaker) {
            numbers.emplace_back();
            continue;
        }
        if (auto it = known.find(*word.speaker); it != known.end()) {
            numbers.emplace_back(it->second);
            continue;
        }
        if (labels.size() < max_speakers) {
            labels.push_back(*word.speaker);
            auto number = static_cast<std::uint8_t>(labels.size());
            known.emplace(*word.speaker, number);
            numbers.emplace_back(number);
        } else {
            numbers.emplace_back(static_cast<std::uint8_t>(max_speakers));
        }
    }
    return numbers;
}

struct Marks {
    std::vector<bool> uncertain;
    std::vector<bool> overlap;
};

std::uint64_t start_ms(const TimedWord& word) { return seconds_to_ms(word.start); }
std::uint64_t end_ms(const TimedWord& word) { return seconds_to_ms(word.end); }

Marks speaker_marks(const std::vector<TimedWord>& words, const std::vector<Speaker>& speakers) {
    const std::size_t n = speakers.size();
    Marks marks{std::vector<bool>(n), std::vector<bool>(n)};

    // Runs of one speaker, as [first, last] word indices.
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    for (std::size_t i = 0; i < n; ++i) {
        if (runs.empty() || speakers[i] != speakers[runs.back().second])
            runs.emplace_back(i, i);
        else
            runs.back().second = i;
    }
    // A short turn between two stretches of one other speaker is probably that speaker misheard.
    for (std::size_t r = 1; r + 1 < runs.size(); ++r) {
        auto [first, last] = runs[r];
        const std::size_t count = last - first + 1;
        // The span is a signed difference here: a run that ends before it starts is not short.
        const std::uint64_t begun = start_ms(words[first]), ended = end_ms(words[last]);
        const bool short_span = ended >= begun && ended - begun <= short_turn_ms;
        const bool short_turn = count < short_turn_words || short_span;
        const Speaker before = speakers[runs[r - 1].first];
        const Speaker after = speakers[runs[r + 1].first];
        if (short_turn && before == after && before != speakers[first])
            for (std::size_t i = first; i <= last; ++i) marks.uncertain[i] = true;
    }
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (speakers[i] != speakers[i + 1] && end_ms(words[i]) > plus(start_ms(words[i + 1]), overlap_ms))
            marks.overlap[i] = marks.overlap[i + 1] = true;
    }
    return marks;
}

}  // namespace

std::uint64_t seconds_to_ms(double seconds) {
    if (!(seconds > 0)) return 0;  // negatives, zero and NaN
    const double ms = std::round(seconds * 1000.0);
    if (ms >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(ms);
}

BuiltCues cues_from_words(const TimedWords& input, std::uint64_t max_chars, std::uint64_t max_ms) {
    const std::vector<TimedWord>& words = input.words;
    const std::size_t n = words.size();
    BuiltCues built;

    const std::vector<Speaker> speakers = number_speakers(words, built.speakers);
    const Marks marks =
        input.has_speakers ? speaker_marks(words, speakers) : Marks{std::vector<bool>(n), std::vector<bool>(n)};

    // Where each cue ends. Times and lengths are worked out from each word as it is reached rather
    // than kept in lists as long as the words: for a long film those cost more than the work.
    std::vector<std::size_t> cue_ends;
    for (std::size_t p = 0; p < n;) {
        const std::uint64_t first_start = start_ms(words[p]);
        std::size_t q = p;
        std::uint64_t q_end = end_ms(words[p]);
        GrowingLength length(word_chars(words[p].text));
        bool limited = false;
        while (q + 1 < n) {
            const std::size_t next = q + 1;
            if (ends_sentence(words[q].text)) break;
            if (speakers[next] != speakers[p]) break;
            const std::uint64_t next_end = end_ms(words[next]);
            if (minus(start_ms(words[next]), q_end) > longest_gap_ms) break;
            const WordChars joined = length.with(word_chars(words[next].text));
            if (GrowingLength::trimmed(joined) > max_chars || minus(next_end, first_start) > max_ms) {
                limited = true;
                break;
            }
            length.sum = joined;
            q = next;
            q_end = next_end;
        }
        // A cue stopped by a limit ends at its last clause mark when it has one, keeping at least
        // two words: its first word and its last are not looked at.
        std::size_t last = q;
        if (limited && q - p + 1 >= 3) {
            for (std::size_t k = q - 1; k > p; --k) {
                if (ends_clause(words[k].text)) {
                    last = k;
                    break;
                }
            }
        }
        cue_ends.push_back(last);
        p = last + 1;
    }

    // Each cue with its review.
    built.cues.reserve(cue_ends.size());
    built.reviews.reserve(cue_ends.size());
    std::size_t p = 0;
    for (const std::size_t last : cue_ends) {
        std::size_t bytes = 0;
        for (std::size_t k = p; k <= last; ++k) bytes += words[k].text.size();
        std::string joined;
        joined.reserve(bytes);
        for (std::size_t k = p; k <= last; ++k) joined += words[k].text;

        Cue cue;
        cue.n = static_cast<std::uint32_t>(built.cues.size() + 1);
        cue.start_ms = start_ms(words[p]);
        const std::uint64_t e = end_ms(words[last]);
        cue.end_ms = std::max(e, plus(cue.start_ms, 1));
        cue.speaker = speakers[p];
        const std::string_view trimmed = text::trim_white_space(joined);
        if (trimmed.size() == joined.size())
            cue.text = std::move(joined);
        else
            cue.text = std::string(trimmed);

        Review review;
        review.n = cue.n;
        bool overlap = false, uncertain = false;
        for (std::size_t k = p; k <= last; ++k) {
            if (auto c = words[k].confidence; c && !std::isnan(*c) && (!review.confidence || *c < *review.confidence))
                review.confidence = *c;
            overlap = overlap || marks.overlap[k];
            uncertain = uncertain || marks.uncertain[k];
        }
        if (review.confidence && *review.confidence < low_confidence) review.flags.push_back(CueFlag::low_confidence);
        if (minus(e, cue.start_ms) <= very_short_ms) review.flags.push_back(CueFlag::very_short);
        if (overlap) review.flags.push_back(CueFlag::overlap);
        if (uncertain) review.flags.push_back(CueFlag::uncertain_speaker);

        built.cues.push_back(std::move(cue));
        built.reviews.push_back(std::move(review));
        p = last + 1;
    }

    if (input.has_confidence) built.rules.push_back(CueFlag::low_confidence);
    built.rules.push_back(CueFlag::very_short);
    if (input.has_speakers) {
        built.rules.push_back(CueFlag::overlap);
        built.rules.push_back(CueFlag::uncertain_speaker);
    }
    return built;
}

}  // namespace core::transcribe
