/*
 * Picks the source cue file a film is translated from and builds the cue lists and editor rows
 * that show its translation. The choice goes by the time recorded in the film's manifest, not by
 * the time the file system gives. The list builders each walk one cue list in order and look up
 * texts, failures and marks by cue number, so the output has as many entries as that list, and a
 * number found nowhere gives an empty text or no value. Nothing here writes to disk or keeps
 * state.
 */
#include "core/translate/source.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/library/film.hpp"

namespace core::translate {
namespace {

std::optional<std::string> text_for(const records::CueTexts& texts, std::uint32_t n) {
    auto found = texts.find(n);
    if (found == texts.end()) return std::nullopt;
    return found->second;
}

std::string source_name(const records::Film& film, std::string_view code) {
    return film.manifest.stem + "." + std::string(code) + ".srt";
}

// A folder named like a cue file is no cue file.
bool is_existing_file(const records::Film& film, const std::string& name) {
    // With an error code passed in, a path that can't be examined counts as no file instead of
    // throwing.
    std::error_code ec;
    return std::filesystem::is_regular_file(library::film_file_path(film, name), ec);
}

// A file on disk with no manifest record gets 0, so it loses to one with a later time but can
// still be chosen when it stands alone.
std::uint64_t made_at(const records::Film& film, const std::string& name) {
    auto record = film.manifest.files.find(name);
    return record == film.manifest.files.end() ? 0 : record->second.made_at;
}

}  // namespace

// Takes the first code whose file exists as the starting best and leaves the remaining codes to
// `source_srt_files`. With en made at 200 and zh unrecorded, en stays; with both at 200, zh wins.
std::optional<std::string> find_source_srt(const records::Film& film, std::span<const std::string_view> codes) {
    for (std::size_t i = 0; i < codes.size(); ++i) {
        std::string name = source_name(film, codes[i]);
        if (!is_existing_file(film, name)) continue;
        const std::uint64_t at = made_at(film, name);
        return source_srt_files(film, codes.subspan(i + 1), {std::move(name), at}).first;
    }
    return std::nullopt;
}

SourceChoice source_srt_files(const records::Film& film, std::span<const std::string_view> codes, SourceChoice best) {
    for (std::string_view code : codes) {
        std::string name = source_name(film, code);
        if (!is_existing_file(film, name)) continue;
        const std::uint64_t at = made_at(film, name);
        if (at >= best.second) best = {std::move(name), at};
    }
    return best;
}

std::vector<records::Cue> khmer_cues_from_lines(std::span<const records::Cue> source,
                                                const records::CueTexts& run_lines,
                                                const records::CueTexts& disk_lines) {
    std::vector<records::Cue> cues;
    cues.reserve(source.size());
    for (const records::Cue& cue : source) {
        // A line of this run wins even when it is an empty string, because the fallback depends on
        // whether the number is present, not on whether the text is blank.
        std::string text = text_for(run_lines, cue.n).value_or(text_for(disk_lines, cue.n).value_or(""));
        cues.push_back({cue.n, cue.start_ms, cue.end_ms, cue.speaker, std::move(text)});
    }
    return cues;
}

std::vector<records::TranslatedLine> open_translated_lines(std::span<const records::Cue> khmer,
                                                           const records::CueTexts& sources,
                                                           const records::CueTexts& failures,
                                                           const std::set<std::uint32_t>& edited,
                                                           std::span<const std::uint32_t> stale) {
    std::vector<records::TranslatedLine> rows;
    rows.reserve(khmer.size());
    for (const records::Cue& cue : khmer) {
        // `stale` is a plain span in no promised order, hence the linear search for each cue.
        const bool is_stale = std::find(stale.begin(), stale.end(), cue.n) != stale.end();
        rows.push_back({cue, text_for(sources, cue.n), text_for(failures, cue.n), edited.contains(cue.n), is_stale});
    }
    return rows;
}

std::vector<records::TranslatedLine> progress_translated_lines(
    std::span<const records::Cue> source, const std::set<std::uint32_t>& job_cues, const records::CueTexts& job_lines,
    const records::CueTexts& disk_lines, const records::CueTexts& job_failures,
    const records::CueTexts& record_failures, const std::set<std::uint32_t>& record_edited) {
    std::vector<records::TranslatedLine> rows;
    rows.reserve(source.size());
    for (const records::Cue& cue : source) {
        records::TranslatedLine row;
        // The text is left empty here, because `cue` is a source cue and its own text belongs in
        // `row.source`.
        row.cue = {cue.n, cue.start_ms, cue.end_ms, cue.speaker, {}};
        // A cue of the job doesn't fall back to the disk line, failure or edited mark: those
        // belong to the earlier translation that the job is replacing.
        if (job_cues.contains(cue.n)) {
            row.cue.text = text_for(job_lines, cue.n).value_or("");
            row.failed = text_for(job_failures, cue.n);
            row.edited = false;
        } else {
            row.cue.text = text_for(disk_lines, cue.n).value_or("");
            row.failed = text_for(record_failures, cue.n);
            row.edited = record_edited.contains(cue.n);
        }
        row.source = cue.text;
        row.stale = false;
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace core::translate
