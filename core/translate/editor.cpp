/*
 * Joins a Khmer cue file with its source, its edit record and its proposals into one document, and
 * writes changes back to them. Both ways of opening go through open_translation_reading, which
 * only reads. The functions that change the record hold the cue file's lock from reading it to
 * writing it, so that two changes cannot overwrite each other's marks. The record's snapshot of
 * the source is the reference for what is stale or removed, and keep_translation renews it.
 */
#include "core/translate/editor.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include "core/library/atomic_write.hpp"
#include "core/library/film.hpp"
#include "core/library/history.hpp"
#include "core/library/read_file.hpp"
#include "core/records/srt.hpp"
#include "core/text/white_space.hpp"
#include "core/translate/glossary.hpp"
#include "core/translate/lists.hpp"
#include "core/translate/output.hpp"
#include "core/translate/plan.hpp"
#include "core/translate/source.hpp"
#include "core/translate/speech.hpp"
#include "core/translate/translator.hpp"

namespace core::translate {

namespace fs = std::filesystem;

namespace {

// An error from the file system, such as a folder that may not be entered, counts as the file not
// being there.
bool file_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// Of two cues with the same number the later one stays. The cues are moved from, so the list is
// taken by value.
std::map<std::uint32_t, records::Cue> cues_by_number(std::vector<records::Cue> cues) {
    std::map<std::uint32_t, records::Cue> by_number;
    for (records::Cue& cue : cues) by_number.insert_or_assign(cue.n, std::move(cue));
    return by_number;
}

// A line written by hand is the user's: it is marked edited and no longer counts as failed.
void mark_by_hand(records::EditState& record, std::uint32_t n) {
    record.edited.insert(n);
    record.failed.erase(n);
}

// Proposals that are missing or do not read are none; ones too large to read are refused, since a
// run of shorter lines would write over them.
Result<records::CueTexts> read_proposals(const fs::path& km_file) {
    auto proposals = library::read_optional_record(records::proposals_file_path(km_file),
                                                   library::record_file_limit, records::parse_proposals_json);
    if (!proposals) return fail(std::move(proposals).error());
    return std::move(*proposals).value_or(records::CueTexts{});
}

// Opens the translation; `known_source` holds the cues of `fallback` when the caller has read them.
Result<records::TranslationDoc> open_translation_reading(const fs::path& km_file, const std::optional<fs::path>& fallback,
                                                         const std::vector<records::Cue>* known_source) {
    // The Khmer file is the one file that must be there; a missing record, source or proposals
    // file still lets the translation open.
    auto khmer = records::read_srt_cues(km_file);
    if (!khmer) return fail(std::move(khmer).error());
    auto read_record = read_translation_record(km_file);
    if (!read_record) return fail(std::move(read_record).error());
    const records::EditState& record = *read_record;

    records::TranslationDoc doc;
    doc.source = record_source_path(record, km_file);
    if (!doc.source) doc.source = fallback;
    std::vector<records::Cue> read_source;
    // Points at an empty list until a source is found, so a source file that is gone opens as
    // lines without source text and not as an error.
    const std::vector<records::Cue>* source = &read_source;
    // The caller's cues belong to the fallback, so they serve only when that is the source in use.
    // Paths are compared as written: the same file spelled another way is just read again.
    if (known_source && fallback && doc.source == fallback) {
        source = known_source;
    } else if (doc.source && file_exists(*doc.source)) {
        auto read = records::read_srt_cues(*doc.source);
        if (!read) return fail(std::move(read).error());
        read_source = std::move(read).value();
    }

    records::CueTexts source_texts;
    std::set<std::uint32_t> source_numbers;
    for (const records::Cue& cue : *source) {
        source_texts.insert_or_assign(cue.n, cue.text);
        source_numbers.insert(cue.n);
    }
    // An empty snapshot is passed on as none, because against an empty one each source cue would
    // count as new.
    const bool has_snapshot = !record.snapshot.empty();
    doc.stale = source_cues_changed(*source, has_snapshot ? &record.snapshot : nullptr);
    // A Khmer cue is removed when the source no longer has it: it stood in the snapshot. Once the
    // changed source is kept, the snapshot no longer holds it and it is reported no more.
    doc.removed = khmer_cues_without_source(*khmer, source_numbers, has_snapshot);
    // With source cues 1 and 3, a snapshot of 1, 2 and 3, and Khmer cues 1, 2, 3 and 9, the call
    // above gives 2 and 9. Cue 9 was never in the snapshot, so only 2 is reported as removed.
    std::erase_if(doc.removed, [&](std::uint32_t n) { return !record.snapshot.contains(n); });
    doc.lines = open_translated_lines(*khmer, source_texts, record.failed, record.edited, doc.stale);
    auto proposals = read_proposals(km_file);
    if (!proposals) return fail(std::move(proposals).error());
    doc.proposals = std::move(proposals).value();
    // Without a measured timing the default rates are used, and the translation still opens.
    doc.rates = read_voice_timing(km_file).value_or(records::SpeechRates{});
    doc.base_rate = base_speech_rate;
    doc.too_long = too_long_factor;
    return doc;
}

}  // namespace

// The null says that no source cues were read beforehand.
Result<records::TranslationDoc> open_translation(const fs::path& km_file, const std::optional<fs::path>& fallback) {
    return open_translation_reading(km_file, fallback, nullptr);
}

Result<void> save_translation_edits(const fs::path& km_file, std::span<const records::Edit> edits) {
    std::map<std::uint32_t, const records::Edit*> by_number;
    for (const records::Edit& edit : edits) by_number.insert_or_assign(edit.n, &edit);

    // Held until the function returns, since the cue file and its record are both read and
    // rewritten here and have to match.
    const auto lock = library::lock_cue_file(km_file);
    auto cues = records::read_srt_cues(km_file);
    if (!cues) return fail(std::move(cues).error());
    // Read before anything is written: a record too large to read stops the save while the cue
    // file is as it was.
    auto read_record = read_translation_record(km_file);
    if (!read_record) return fail(std::move(read_record).error());
    records::EditState record = std::move(read_record).value();
    for (records::Cue& cue : *cues)
        if (auto edit = by_number.find(cue.n); edit != by_number.end())
            cue.text = std::string(text::trim_white_space(edit->second->text));
    // The copy has to come before the write below, which replaces the only file holding the
    // earlier texts. If it cannot be made, nothing is changed.
    if (auto kept = library::save_history_copy(km_file); !kept) return kept;
    if (auto written = library::write_atomic(km_file, records::srt_write(*cues)); !written) return written;

    // Goes through the edits in the order given, not through by_number, yet the later one still
    // decides the edited mark: for cue 4 edited and then not edited, the mark ends cleared, in
    // step with the text that was kept.
    for (const records::Edit& edit : edits) {
        if (edit.edited)
            mark_by_hand(record, edit.n);
        else
            record.edited.erase(edit.n);
    }
    return write_translation_record(record, km_file);
}

Result<void> mark_hand_edited(const fs::path& km_file, const std::set<std::uint32_t>& cues) {
    const auto lock = library::lock_cue_file(km_file);
    auto read_record = read_translation_record(km_file);
    if (!read_record) return fail(std::move(read_record).error());
    records::EditState record = std::move(read_record).value();
    // Kept for comparison: a cue already edited and not failed leaves the record equal, and then
    // nothing is written.
    const records::EditState before = record;
    for (std::uint32_t n : cues) mark_by_hand(record, n);
    if (record == before) return {};
    return write_translation_record(record, km_file);
}

Result<void> keep_translation(const fs::path& km_file) {
    {
        // The lock covers the record alone and is released at the end of this block, before
        // film.json is looked at.
        const auto lock = library::lock_cue_file(km_file);
        auto read_record = read_translation_record(km_file);
        if (!read_record) return fail(std::move(read_record).error());
        records::EditState record = std::move(read_record).value();
        const auto source = record_source_path(record, km_file);
        // With no source recorded, or its file gone, the old snapshot stays as it is and the
        // film's entry is still accepted below.
        if (source && file_exists(*source)) {
            auto cues = records::read_srt_cues(*source);
            if (!cues) return fail(std::move(cues).error());
            // The snapshot is replaced as a whole and not merged, so cues the source has dropped
            // leave it too.
            record.snapshot = cues_by_number(std::move(cues).value());
            if (auto written = write_translation_record(record, km_file); !written) return written;
        }
    }
    const fs::path folder = km_file.parent_path();
    if (!file_exists(folder / "film.json")) return {};
    auto film = library::load_film(folder);
    if (!film) return fail(std::move(film).error());
    return library::accept_file_inputs(*film, km_file.filename().string());
}

Result<void> clear_proposals(const fs::path& km_file) {
    std::error_code ec;
    fs::remove(records::proposals_file_path(km_file), ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return fail(CoreError::io(ec));
    return {};
}

Result<records::TranslateView> translate_view(const fs::path& dir, const records::Settings& settings) {
    auto film = library::load_film(dir);
    if (!film) return fail(std::move(film).error());
    // The output path is given even when no Khmer file exists there yet; it is where a translation
    // would go.
    auto [source, out] = find_translate_source(*film);

    records::TranslateView view;
    view.source = source;
    view.out = out;
    std::vector<records::Cue> cues;
    // Without a source the view keeps its default facts, and an existing Khmer file is still
    // opened below.
    if (source) {
        auto read = records::read_srt_cues(*source);
        if (!read) return fail(std::move(read).error());
        cues = std::move(read).value();
        view.source_cues = cues.size();
        // One cue with a speaker is enough for the film to count as tagged.
        view.has_tags = std::any_of(cues.begin(), cues.end(), [](const records::Cue& c) { return c.speaker.has_value(); });
        view.from = source_language_of(*source);
    }
    if (file_exists(out)) {
        // The record most often names the same source: its cues are not read twice.
        auto doc = open_translation_reading(out, source, source ? &cues : nullptr);
        if (!doc) return fail(std::move(doc).error());
        view.doc = std::move(doc).value();
    }
    auto glossary = read_glossary(library::film_file_path(*film, "glossary.json"));
    if (!glossary) return fail(std::move(glossary).error());
    view.glossary = std::move(glossary).value();
    // Names the translator the settings choose now, which need not be the one that made the
    // existing Khmer file.
    view.engine = translator_label(choose_translator(settings));
    return view;
}

}  // namespace core::translate
