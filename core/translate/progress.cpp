/*
 * Merges the saved batch results with the source cues, the Khmer file and its record into one list
 * of lines. A batch without a result is no error: its cues count as planned but bring no text or
 * failure yet. An error from reading the job, the Khmer file or the record ends the whole view.
 */
#include "core/translate/progress.hpp"

#include <set>

#include "core/jobs/job_file.hpp"
#include "core/translate/output.hpp"
#include "core/translate/run.hpp"
#include "core/translate/source.hpp"
#include "core/translate/speech.hpp"

namespace core::translate {

Result<records::TranslateProgress> translation_progress(const records::Job& job) {
    auto run = translate_settings_from_job(job);
    if (!run) return fail(std::move(run).error());
    const std::filesystem::path work = jobs::job_work_dir(job.dir, job.id);

    records::CueTexts lines, failures;
    std::set<std::uint32_t> planned;
    records::TranslateProgress progress;
    for (std::uint32_t index = 0; index < run->batches.size(); ++index) {
        const Batch& batch = run->batches[index];
        planned.insert(batch.begin(), batch.end());
        if (auto result = read_batch_result(work, index)) {
            records::merge_cue_texts(lines, result->lines);
            records::merge_cue_texts(failures, result->failed);
        } else if (progress.working.empty()) {
            // Batches as `batches_by_gap` cuts them are never empty, so an empty `working` means
            // that no earlier batch was waiting; later waiting ones are left out.
            progress.working = batch;
        }
    }

    const std::filesystem::path& out = run->settings.out;
    auto disk = known_khmer_lines(out);
    if (!disk) return fail(std::move(disk).error());
    auto record = read_translation_record(out);
    if (!record) return fail(std::move(record).error());
    progress.doc.lines =
        progress_translated_lines(run->cues, planned, lines, *disk, failures, record->failed, record->edited);
    progress.doc.source = run->source;
    progress.doc.rates = read_voice_timing(out).value_or(records::SpeechRates{});
    progress.doc.base_rate = base_speech_rate;
    progress.doc.too_long = too_long_factor;
    return progress;
}

}  // namespace core::translate
