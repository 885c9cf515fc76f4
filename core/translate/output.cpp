/*
 * Turns the saved batch results of a run into files, and reads and writes the edit record kept
 * beside a Khmer file. A translate run replaces the cue file, then its record, then the film's
 * entry for it; the other tasks write only proposals and leave the cue file alone. Batch results,
 * existing Khmer lines and the earlier record are read before any of these files is written, so a
 * failure there leaves them as they were.
 */
#include "core/translate/output.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include "core/jobs/job_file.hpp"
#include "core/library/atomic_write.hpp"
#include "core/library/film.hpp"
#include "core/library/film_folder.hpp"
#include "core/library/history.hpp"
#include "core/library/read_file.hpp"
#include "core/records/srt.hpp"
#include "core/text/chars.hpp"
#include "core/text/utf8.hpp"
#include "core/translate/source.hpp"
#include "core/translate/speech.hpp"
#include "core/translate/step.hpp"
#include "core/translate/translator.hpp"

namespace core::translate {

namespace fs = std::filesystem;

namespace {

// A file name as text; empty when it is not UTF-8.
std::string name_text(const fs::path& path) {
    std::string name = path.filename().string();
    return text::valid_utf8(name) ? name : std::string();
}

// Makes a folder of the Khmer file's own folder (or looks for that folder itself).
Result<void> make_folder(const fs::path& km_file, const fs::path& folder) {
    // A bare file name such as km.srt has an empty parent path, and then there is no folder to
    // make.
    if (folder.empty()) return {};
    return library::make_film_subfolder(km_file.parent_path(), folder);
}

// The times are unsigned, so an end before the start would wrap round to a huge length; such a cue
// counts as 0 ms long.
std::uint64_t cue_ms(const records::Cue& cue) { return cue.end_ms > cue.start_ms ? cue.end_ms - cue.start_ms : 0; }

}  // namespace

// A file with no record gives an empty one, so callers treat a first translation like any other.
Result<records::EditState> read_translation_record(const fs::path& km_file) {
    auto record = library::read_optional_record(records::edit_state_file_path(km_file),
                                                library::record_file_limit, records::parse_edit_state_json);
    if (!record) return fail(std::move(record).error());
    return std::move(*record).value_or(records::EditState{});
}

Result<void> write_translation_record(const records::EditState& record, const fs::path& km_file) {
    const fs::path path = records::edit_state_file_path(km_file);
    if (auto made = make_folder(km_file, path.parent_path()); !made) return made;
    auto text = records::serialize_edit_state(record);
    if (!text) return fail(CoreError::message(text.error().text()));
    return library::write_atomic(path, *text);
}

// A relative source is looked for in the Khmer file's folder: en.srt beside a/km.srt gives
// a/en.srt. An absolute path replaces the folder when joined and comes back unchanged.
std::optional<fs::path> record_source_path(const records::EditState& record, const fs::path& km_file) {
    if (record.source.empty()) return std::nullopt;
    return km_file.parent_path() / record.source;
}

Result<void> record_translation_output(const fs::path& km_file, const fs::path& source, const TranslateRun& run) {
    const fs::path folder = km_file.parent_path();
    std::error_code ec;
    // A folder without film.json keeps no list of outputs, so there is nothing to record and that
    // is a success.
    if (!fs::exists(folder / "film.json", ec)) return {};
    auto film = library::load_film(folder);
    if (!film) return fail(std::move(film).error());
    // The source as every batch read it: the job runs only while the source has the content it
    // was planned with.
    const records::TranslateSettings& settings = run.settings;
    library::InputHashes inputs;
    // The source may be recorded under more than one name, and each gets the hash taken when the
    // run was planned.
    for (std::string& name : library::recorded_input_names(folder, {&source, 1}))
        inputs.emplace(std::move(name), settings.input_hash);
    json::Object made;
    made.set("engine", json::JsonValue(translator_label(settings.engine)));
    made.set("fit_length", json::JsonValue(settings.options.fit_length));
    made.set("from", json::JsonValue(settings.options.from));
    // Only the number of terms is noted, not the terms.
    made.set("glossary_terms", json::JsonValue(static_cast<std::uint64_t>(settings.glossary.size())));
    made.set("register", records::register_to_value(settings.options.register_));
    made.set("whole_scene", json::JsonValue(settings.options.whole_scene));
    return library::record_output(*film, name_text(km_file), records::JobTool::translate,
                                  json::JsonValue(std::move(made)), inputs);
}

Result<void> write_translation(const TranslateRun& run, const jobs::StepContext& step, const fs::path& work) {
    step.set_note("Writing the file");
    records::CueTexts lines, failed;
    for (std::uint32_t i = 0; i < run.batches.size(); ++i) {
        // One missing result stops the whole write before any file is touched. The message counts
        // from 1, so i = 0 is reported as batch 1.
        auto result = read_batch_result(work, i);
        if (!result)
            return fail(CoreError::message("Batch " + std::to_string(i + 1) +
                                           " has no saved result. Run the translation again."));
        records::merge_cue_texts(lines, result->lines);
        records::merge_cue_texts(failed, result->failed);
    }
    const records::TranslateSettings& settings = run.settings;
    records::Job& job = step.job;
    // This needs at least one failure: a run with neither lines nor failures goes on to the normal
    // write.
    if (lines.empty() && !failed.empty()) {
        // Not one line came back usable: the files stay as they were, and the retries' replies
        // go, so that trying again sends the failed cues once more.
        forget_retry_replies(run, work);
        return fail(CoreError::message("No line could be translated: " +
                                       text::with_full_stop(failed.rbegin()->second)));
    }

    if (settings.task != records::Task::translate) {
        const fs::path proposals = records::proposals_file_path(settings.out);
        // A Khmer file never translated here has no record folder yet.
        if (auto made = make_folder(settings.out, proposals.parent_path()); !made) return made;
        if (auto written = library::write_atomic(proposals, records::serialize_proposals(lines)); !written)
            return written;
        // Failures are only counted for these tasks; the edit record keeps its own failed cues as
        // they were.
        job.problems = static_cast<std::uint32_t>(failed.size());
        job.output = settings.out;
        jobs::job_log(job, std::to_string(lines.size()) + " shorter lines proposed, " + std::to_string(failed.size()) +
                               " failed");
        return {};
    }

    // The cue file is rewritten whole from the source cues, the new lines and these lines, so they
    // must be read before it is replaced.
    auto existing = known_khmer_lines(settings.out);
    if (!existing) return fail(std::move(existing).error());
    // A run over chosen cues goes on from the marks already there. A full run starts from an empty
    // record, which drops all earlier marks and failures at once.
    auto earlier = settings.only ? read_translation_record(settings.out)
                                 : Result<records::EditState>(records::EditState{});
    if (!earlier) return fail(std::move(earlier).error());
    records::EditState record = std::move(earlier).value();
    const std::vector<records::Cue> cues = khmer_cues_from_lines(run.cues, lines, *existing);

    std::set<std::uint32_t> numbers;
    for (const records::Cue& cue : run.cues) {
        numbers.insert(cue.n);
        const bool translated =
            !settings.only || std::find(settings.only->begin(), settings.only->end(), cue.n) != settings.only->end();
        if (!translated) continue;
        // Only translated cues get a new snapshot entry, so a changed source cue outside the run
        // is still reported as stale. With source cues 1, 2 and 3 and only cue 2 chosen, 2 gets
        // its new text and loses its old marks, 1 and 3 keep theirs, and a leftover entry for 4 is
        // dropped below.
        record.snapshot.insert_or_assign(cue.n, cue);
        record.edited.erase(cue.n);
        record.failed.erase(cue.n);
    }
    // Has to follow the loop above, which clears the old failure of each translated cue and would
    // clear these too.
    for (const auto& [n, reason] : failed) record.failed.insert_or_assign(n, reason);
    std::erase_if(record.snapshot, [&](const auto& entry) { return !numbers.contains(entry.first); });
    std::erase_if(record.failed, [&](const auto& entry) { return !numbers.contains(entry.first); });
    std::erase_if(record.edited, [&](std::uint32_t n) { return !numbers.contains(n); });
    // A source in the film folder is stored by name alone, so the record still finds it after the
    // folder is moved; one elsewhere keeps its path. A name that is not UTF-8 is stored as empty,
    // which record_source_path reads as no source.
    record.source = library::in_film_folder(settings.out.parent_path(), run.source)
                        ? fs::path(name_text(run.source))
                        : run.source;

    if (auto made = make_folder(settings.out, settings.out.parent_path()); !made) return made;
    // Every new translation replaces the file whole: the hand edits in it are kept in the history.
    if (auto copied = library::save_history_copy_before_replacing(settings.out); !copied) return copied;
    // The cue file goes before its record: if this write fails, the old marks still stand beside
    // the old lines.
    if (auto written = library::write_atomic(settings.out, records::srt_write(cues)); !written) return written;
    if (auto kept = write_translation_record(record, settings.out); !kept) return kept;
    if (auto recorded = record_translation_output(settings.out, run.source, run); !recorded) return recorded;

    std::uint32_t too_long = 0;
    // All cues of the file are measured, not just those translated in this run.
    for (const records::Cue& cue : cues)
        if (too_long_to_say(settings.rates, cue.text, cue.speaker, cue_ms(cue))) ++too_long;
    // In a run over chosen cues the failed ones include those left from earlier runs, so the count
    // describes the file as it now stands.
    job.problems = too_long + static_cast<std::uint32_t>(record.failed.size());
    job.output = settings.out;
    jobs::job_log(job, std::to_string(cues.size()) + " cues written, " + std::to_string(record.failed.size()) +
                           " failed, " + std::to_string(too_long) + " too long to say in time");
    return {};
}

}  // namespace core::translate
