/*
 * Filters and reshapes lists held in memory: which cues to send, which glossary entries and
 * speaker names go with a request, and which cue numbers no longer match the source. Each function
 * builds a new list from inputs it leaves unchanged, and none touches a file or shared state, so
 * they can be called in any order.
 */
#include "core/translate/lists.hpp"

#include <algorithm>

#include "core/cues/lists.hpp"
#include "core/text/case.hpp"
#include "core/text/white_space.hpp"

namespace core::translate {
namespace {

// The part from the first " (" on is taken as a note: "Ali Baba (the thief)" gives "ali baba".
// Without one, find returns npos and substr keeps the whole term.
std::string glossary_head(std::string_view term) {
    const std::size_t cut = term.find(" (");
    return text::lower_case(text::trim_white_space(term.substr(0, cut)));
}

// A line without a speaker never matches, and keys are compared exactly, case included.
bool tags_a_line(std::span<const records::RequestLine> lines, const std::string& key) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const records::RequestLine& line) { return line.speaker && *line.speaker == key; });
}

}  // namespace

std::vector<records::Cue> cues_to_translate(std::span<const records::Cue> cues, records::Task task,
                                            const std::optional<std::vector<std::uint32_t>>& only,
                                            const records::CueTexts& khmer) {
    std::vector<records::Cue> sent;
    for (const records::Cue& cue : cues) {
        // No list at all lets each cue through, while a list that is given but empty lets none
        // through.
        if (only && std::find(only->begin(), only->end(), cue.n) == only->end()) continue;
        if (text::is_blank(cue.text)) continue;
        // The other tasks rework a Khmer line, so a cue that has none gives them nothing to start
        // from.
        if (task != records::Task::translate) {
            auto line = khmer.find(cue.n);
            if (line == khmer.end() || line->second.empty()) continue;
        }
        sent.push_back(cue);
    }
    return sent;
}

records::Glossary glossary_for_text(const records::Glossary& glossary, std::string_view request_text) {
    records::Glossary kept;
    for (const auto& [term, khmer] : glossary) {
        const std::string head = glossary_head(term);
        // The head is lower-cased but the request text is searched as given, so the caller must
        // pass it lower-cased: the head "rome" is found in "in rome" but not in "in Rome". Word
        // borders are not looked at, so "art" is also found in "party".
        if (head.empty() || request_text.find(head) != std::string_view::npos) kept.emplace(term, khmer);
    }
    return kept;
}

std::map<std::string, std::string> speakers_for_lines(const std::map<std::string, std::string>& names,
                                                      std::span<const records::RequestLine> lines,
                                                      std::span<const records::RequestLine> context) {
    std::map<std::string, std::string> kept;
    for (const auto& [key, name] : names)
        if (tags_a_line(lines, key) || tags_a_line(context, key)) kept.emplace(key, name);
    return kept;
}

std::vector<std::string> bullet_lines(std::span<const std::string> lines) {
    std::vector<std::string> marked;
    marked.reserve(lines.size());
    for (const std::string& line : lines) marked.push_back("- " + line);
    return marked;
}

std::vector<std::uint32_t> source_cues_changed(std::span<const records::Cue> source,
                                               const std::map<std::uint32_t, records::Cue>* snapshot) {
    // Without a snapshot there is nothing to compare with, so no cue can be called changed.
    if (!snapshot) return {};
    return cues::changed_cue_numbers(source, *snapshot);
}

std::vector<std::uint32_t> khmer_cues_without_source(std::span<const records::Cue> khmer,
                                                     const std::set<std::uint32_t>& source_numbers,
                                                     bool has_snapshot) {
    std::vector<std::uint32_t> orphans;
    // An empty set of source numbers also arises when the source file is missing; going on would
    // then report the entire Khmer file as orphaned.
    if (!has_snapshot || source_numbers.empty()) return orphans;
    for (const records::Cue& cue : khmer)
        if (!source_numbers.contains(cue.n)) orphans.push_back(cue.n);
    return orphans;
}

records::Glossary trimmed_glossary(const records::Glossary& edited) {
    records::Glossary saved;
    for (const auto& [term, khmer] : edited) {
        const std::string_view trimmed_term = text::trim_white_space(term);
        const std::string_view trimmed_khmer = text::trim_white_space(khmer);
        if (trimmed_term.empty() || trimmed_khmer.empty()) continue;
        // "Rome" and "Rome " become the same term here, and the one met later in the loop replaces
        // the other's rendering.
        saved.insert_or_assign(std::string(trimmed_term), std::string(trimmed_khmer));
    }
    return saved;
}

}  // namespace core::translate
