/*
 * Rebuilds a translate job's working state from its saved settings and source file, and reads back
 * the Khmer lines and batch results already on disk. The run is filled in a fixed order: settings,
 * output path check, cues, then batches planned from those cues. The other functions look things
 * up in that run or in the work folder and keep no state of their own.
 */
#include "core/translate/run.hpp"

#include "core/library/film_folder.hpp"
#include "core/library/read_file.hpp"
#include "core/records/srt.hpp"
#include "core/text/utf8.hpp"

namespace core::translate {

namespace fs = std::filesystem;

Result<TranslateRun> translate_settings_from_job(const records::Job& job) {
    if (job.inputs.empty()) return fail(CoreError::message("The job has no input file."));
    TranslateRun run;
    run.source = job.inputs.front();
    auto settings = records::translate_settings_from_value(job.settings);
    if (!settings) return fail(CoreError::json(std::move(settings).error()));
    run.settings = std::move(settings).value();
    // The output path is checked before the source is read, so a job that would write outside its
    // folder fails at once.
    if (auto inside = library::check_written_inside(job.dir, run.settings.out); !inside)
        return fail(std::move(inside).error());
    // The cues are taken from the very bytes that are checked: every batch of the job is then
    // made from the content the job was planned for, which is what its output records.
    auto read = records::read_srt_cues_hashed(run.source);
    if (!read) return fail(std::move(read).error());
    if (read->hash != run.settings.input_hash) {
        const std::string name = run.source.filename().string();
        return fail(CoreError::message((text::valid_utf8(name) ? name : std::string()) +
                                       " changed since this job started. Start the translation again."));
    }
    if (read->cues.empty()) return fail(CoreError::message(no_cues_message(run.source)));
    run.cues = std::move(read->cues);
    run.batches = plan_batches(run.cues, run.settings);
    return run;
}

// The pointer points into `run.cues`, so it is valid only while the run lives and that vector is
// unchanged. The search is linear, from the front.
const records::Cue* planned_cue(const TranslateRun& run, std::uint32_t n) {
    for (const records::Cue& cue : run.cues)
        if (cue.n == n) return &cue;
    return nullptr;
}

std::vector<records::Cue> collect_planned_cues(const TranslateRun& run, const std::vector<std::uint32_t>& numbers) {
    std::vector<records::Cue> cues;
    cues.reserve(numbers.size());
    for (std::uint32_t n : numbers)
        if (const records::Cue* cue = planned_cue(run, n)) cues.push_back(*cue);
    return cues;
}

Result<records::CueTexts> known_khmer_lines(const fs::path& path) {
    records::CueTexts lines;
    auto cues = records::read_srt_cues(path);
    if (!cues) {
        // An Io error counts as having no lines yet, which is the normal state before a first
        // translation; other kinds are passed on.
        if (cues.error().kind == CoreError::Kind::Io) return lines;
        return fail(std::move(cues).error());
    }
    // When a number occurs twice the later cue's text wins, whereas `planned_cue` returns the
    // first.
    for (records::Cue& cue : *cues) lines.insert_or_assign(cue.n, std::move(cue.text));
    return lines;
}

fs::path batch_result_path(const fs::path& work, std::uint32_t batch) { return work / records::batch_file_name(batch); }

std::optional<records::BatchResult> read_batch_result(const fs::path& work, std::uint32_t batch) {
    // A result that can't be read looks the same to the caller as one that was never written, so
    // its batch can be done again.
    auto bytes = library::read_whole_file(batch_result_path(work, batch), library::record_file_limit);
    if (!bytes) return std::nullopt;
    auto result = records::parse_batch_json(*bytes);
    if (!result) return std::nullopt;
    return std::move(result).value();
}

std::string batch_label(const Batch& batch) {
    if (batch.empty()) return "cues";
    return "cues " + std::to_string(batch.front()) + "\xE2\x80\x93" + std::to_string(batch.back());
}

}  // namespace core::translate
