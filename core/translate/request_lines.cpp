/*
 * Turns a batch's cues into the lines of a translate request, and finds the widest silence in a
 * range of cues for deciding where a batch is cut. Both line builders walk the cues in order and
 * take speaker tags and Khmer lines from the same small helpers, so a cue reads the same way as a
 * line to answer and as context. The functions share no state: Khmer texts and speech rates come
 * in as arguments, and results go back by value.
 */
#include "core/translate/request_lines.hpp"

#include <cmath>
#include <limits>

#include "core/text/case.hpp"
#include "core/translate/speech.hpp"

namespace core::translate {
namespace {

std::optional<std::string> speaker_tag(const records::Cue& cue) {
    if (!cue.speaker) return std::nullopt;
    return records::speaker_key(cue.speaker);
}

std::optional<std::string> khmer_line(const records::CueTexts& khmer, std::uint32_t n) {
    auto found = khmer.find(n);
    if (found == khmer.end()) return std::nullopt;
    return found->second;
}

// At 8 units a second a cue of 1999 ms gives 15.992, so a limit of 15; a cue of 100 ms gives 0.8,
// which floors to 0 and is raised to 1.
std::uint32_t max_units_for(const records::Cue& cue, const records::SpeechRates& rates) {
    const double rate = speech_rate_for(rates, cue.speaker);
    // A cue that ends before it starts counts as 0 ms, since the negative difference would wrap to
    // a huge unsigned length.
    const std::uint64_t ms = cue.end_ms >= cue.start_ms ? cue.end_ms - cue.start_ms : 0;
    const double units = std::max(std::floor(rate * static_cast<double>(ms) / 1000), 1.0);
    // Converting a double beyond the target's range is undefined behaviour, so a huge limit is
    // capped before the cast.
    if (units >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(units);
}

}  // namespace

// `best` comes in as the silence to beat and is returned unchanged when the range is empty. From a
// best of {300, 4}, silences of 200, 500 and 500 ms before cues 5, 6 and 7 give {500, 7}.
GapChoice widest_gap_index(std::span<const records::Cue> cues, GapChoice best, std::size_t first, std::size_t last) {
    for (std::size_t i = first; i <= last && i < cues.size(); ++i) {
        if (i == 0) continue;  // the first cue has no silence before it
        const std::uint64_t start = cues[i].start_ms, previous_end = cues[i - 1].end_ms;
        const std::uint64_t gap = start > previous_end ? start - previous_end : 0;
        if (gap >= best.first) best.second = i;
        if (gap > best.first) best.first = gap;
    }
    return best;
}

std::vector<records::RequestLine> request_lines(std::span<const records::Cue> cues, records::Task task,
                                                const records::CueTexts& khmer, const records::SpeechRates& rates,
                                                bool fit_length) {
    std::vector<records::RequestLine> lines;
    lines.reserve(cues.size());
    const bool reworks = task != records::Task::translate;
    const bool limits = fit_length || task == records::Task::shorter;
    for (const records::Cue& cue : cues) {
        records::RequestLine line;
        line.n = cue.n;
        line.speaker = speaker_tag(cue);
        line.text = cue.text;
        // A cue with no Khmer line yet is still sent, with `km` unset.
        if (reworks) line.km = khmer_line(khmer, cue.n);
        if (limits) line.max_units = max_units_for(cue, rates);
        lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<records::RequestLine> context_request_lines(std::span<const records::Cue> cues,
                                                        const records::CueTexts& khmer) {
    std::vector<records::RequestLine> lines;
    lines.reserve(cues.size());
    for (const records::Cue& cue : cues)
        lines.push_back({cue.n, speaker_tag(cue), cue.text, khmer_line(khmer, cue.n), std::nullopt});
    return lines;
}

std::vector<std::string> fold_chained_texts(std::span<const records::RequestLine> lines,
                                            std::span<const records::RequestLine> context) {
    std::vector<std::string> texts;
    texts.reserve(lines.size() + context.size());
    for (const records::RequestLine& line : lines) texts.push_back(text::lower_case(line.text));
    for (const records::RequestLine& line : context) texts.push_back(text::lower_case(line.text));
    return texts;
}

std::map<std::string, std::string> speaker_names_by_key(const records::SpeakerMap& speakers) {
    std::map<std::string, std::string> names;
    for (const auto& [key, speaker] : speakers) names.emplace(key, speaker.name);
    return names;
}

}  // namespace core::translate
